// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Runs tests/history_child (SOZ_HISTORY_CHILD) for a test, bounded in time.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace history_test {

// Runs history_child, as nobody when asked (root ignores permission bits);
// its one line of output, or why it gave none within the time.
inline QString run_history_child(const QStringList& arguments, bool as_nobody)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Another user may not reach a sanitizer build's report folder or its
    // suppression files: such a child reports on its standard error, and a
    // report fails the test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (!as_nobody)
            break;
        QStringList options = env.value(name).split(':', Qt::SkipEmptyParts);
        options.removeIf([](const QString& option) {
            return option.startsWith("log_path=") || option.startsWith("suppressions=");
        });
        if (!options.isEmpty())
            env.insert(name, options.join(':'));
    }
    child.setProcessEnvironment(env);
    if (as_nobody && geteuid() == 0)
        child.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                                           SOZ_HISTORY_CHILD} +
                                   arguments);
    else
        child.start(SOZ_HISTORY_CHILD, arguments);
    if (!child.waitForFinished(15000)) {
        child.kill();
        child.waitForFinished();
        return "blocked: no answer within 15 s";
    }
    const QString output = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    if (child.exitStatus() != QProcess::NormalExit || output.isEmpty())
        return "failed: " + QString::fromLocal8Bit(child.readAllStandardError());
    return output;
}

} // namespace history_test
