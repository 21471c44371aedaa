soz_add_test(test_form1 SOURCES test_form1.cpp windows_support.h LABELS windows)
