# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The Созвучник authors
soz_add_test(test_config_key SOURCES test_config_key.cpp LABELS settings)
soz_add_test(test_setting_value SOURCES test_setting_value.cpp LABELS settings)
soz_add_test(test_module1 SOURCES test_module1.cpp LABELS settings)
soz_add_test(test_form4 SOURCES test_form4.cpp LABELS settings)
