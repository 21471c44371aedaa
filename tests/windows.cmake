# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_form1 SOURCES test_form1.cpp support/windows_support.h LABELS windows)
soz_add_test(test_form3 SOURCES test_form3.cpp support/mail_program.h support/windows_support.h LABELS windows)
