// SPDX-License-Identifier: MIT
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace lecport::publish {

// A thread that takes none of the process's signals: a stop must reach the
// thread that reads, and interrupt the watch's own writes.
template <typename Function> std::thread threadWithoutSignals(Function&& function)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    std::thread started(std::forward<Function>(function));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

} // namespace lecport::publish
