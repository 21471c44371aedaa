soz_add_test(test_config_key SOURCES test_config_key.cpp LABELS settings)
