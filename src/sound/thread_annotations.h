// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#pragma once

// Clang's thread safety analysis (-Wthread-safety, on in every clang build of
// the sound module): what each piece of shared state is guarded by, checked
// at compile time. Other compilers see plain code.

#include <mutex>

#if defined(__clang__)
#define SOZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SOZ_THREAD_ANNOTATION(x)
#endif

#define SOZ_CAPABILITY(name) SOZ_THREAD_ANNOTATION(capability(name))
#define SOZ_SCOPED_CAPABILITY SOZ_THREAD_ANNOTATION(scoped_lockable)
#define SOZ_GUARDED_BY(x) SOZ_THREAD_ANNOTATION(guarded_by(x))
#define SOZ_REQUIRES(...) SOZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define SOZ_ACQUIRE(...) SOZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SOZ_RELEASE(...) SOZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define SOZ_EXCLUDES(...) SOZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SOZ_ASSERT_CAPABILITY(x) SOZ_THREAD_ANNOTATION(assert_capability(x))

namespace sound {

// std::mutex as the analysis knows it.
class SOZ_CAPABILITY("mutex") Mutex {
public:
    void lock() SOZ_ACQUIRE() { mutex_.lock(); }
    void unlock() SOZ_RELEASE() { mutex_.unlock(); }
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
};

// Holds a Mutex for its scope; get() is the lock a condition variable waits
// with (the mutex is held again whenever the wait returns).
class SOZ_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) SOZ_ACQUIRE(mutex) : lock_(mutex.native()) {}
    ~MutexLock() SOZ_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    std::unique_lock<std::mutex>& get() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// A role rather than a lock: the one thread that renders at a time. Code
// that only that thread may run requires it; the places where a thread
// becomes the renderer (an output's audio callback, a test's own render
// loop) say so with claim().
class SOZ_CAPABILITY("role") RenderRole {
public:
    void claim() const SOZ_ASSERT_CAPABILITY(this) {}
};

} // namespace sound
