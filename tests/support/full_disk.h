// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// A filesystem of the test's own with no free space: a 16 KiB tmpfs that the
// test plants its files on and then fills to the last byte. Mounting needs
// root; without it, or where the mount is refused, skip_reason() says why and
// the test skips. The mount is made in a mount namespace of the test's own
// where the kernel allows it, so that even a crashed test leaves nothing
// mounted behind; it is unmounted when the fixture ends either way.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace test_support {

class FullDisk {
public:
    // size: the filesystem's size, as tmpfs reads it ("16k", "512k").
    explicit FullDisk(const char* size = "16k")
    {
        if (!dir_.isValid()) {
            reason_ = "no temporary folder for the small filesystem";
            return;
        }
        if (geteuid() != 0) {
            reason_ = "mounting a tmpfs needs root";
            return;
        }
        enter_private_mount_namespace();
        const QByteArray where = QFile::encodeName(dir_.path());
        const QByteArray options = QByteArray("size=") + size + ",mode=0700";
        if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID, options.constData()) != 0) {
            reason_ =
                QStringLiteral("mount of a %1 tmpfs refused: %2")
                    .arg(QString::fromLatin1(size), QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        mounted_ = true;
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Empty when the filesystem is mounted.
    QString skip_reason() const { return reason_; }
    QString path() const { return dir_.path(); }

    // Takes every free byte with one file; false if the filesystem still
    // accepts a byte in a new file afterwards.
    bool fill() const
    {
        const QByteArray filler = QFile::encodeName(path() + QStringLiteral("/filler"));
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Large steps, then single bytes for the tail of the last page.
        for (const std::size_t step : {std::size_t(4096), std::size_t(1)}) {
            const QByteArray chunk(qsizetype(step), 'f');
            while (::write(fd, chunk.constData(), step) > 0) {
            }
        }
        ::close(fd);
        const QByteArray probe = QFile::encodeName(path() + QStringLiteral("/probe"));
        const int probe_fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const bool full = probe_fd >= 0 && ::write(probe_fd, "x", 1) < 0 && errno == ENOSPC;
        if (probe_fd >= 0)
            ::close(probe_fd);
        ::unlink(probe.constData());
        return full;
    }

private:
    static void enter_private_mount_namespace()
    {
        static const bool entered =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        (void)entered;
    }

    QTemporaryDir dir_;
    QString reason_;
    bool mounted_ = false;
};

} // namespace test_support
