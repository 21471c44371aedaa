# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_accessibility SOURCES test_accessibility.cpp support/mail_program.h support/windows_support.h LABELS windows)
