#pragma once
// Threads whose end is handed to the user-interface thread, and the queue of calls
// that worker threads post to it.
//
// The user-interface thread is the thread that created the QCoreApplication (or, without
// one, the thread that first used this unit). Posted calls run there one at a time: from
// its event loop, which a post wakes, and from CheckSynchronize.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

class TThread;

// A termination handler: called on the user-interface thread with the thread as sender.
using TNotifyEvent = std::function<void(TThread* Sender)>;

// Raised when a thread cannot be set up.
class EThread : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TThread {
 public:
  static constexpr std::size_t DefaultStackSize = 4 * 1024 * 1024;

  // Creates the thread at once; with CreateSuspended it waits for Start before it runs
  // Execute. Without it the thread is let go at once, before a derived constructor has
  // run, so a derived class with members of its own must be created suspended.
  // Throws EThread ("Failed to create new thread") when it cannot.
  explicit TThread(bool CreateSuspended, std::size_t StackSize = DefaultStackSize);
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  // Brings the thread to its end (see TerminateAndWait) and releases it.
  virtual ~TThread();

  // Lets a suspended thread run. Call once.
  void Start();

  // Set by Terminate, by Execute of a derived class, and by destruction.
  bool Terminated() const { return FTerminated.load(); }
  void Terminate() { FTerminated.store(true); }

  // True once the delivery of the termination has ended: after the termination
  // handler, if one was set, has returned on the user-interface thread.
  bool Finished() const { return FFinished.load(); }

  // Set, read and cleared on the user-interface thread only.
  void SetOnTerminate(TNotifyEvent Handler);
  const TNotifyEvent& OnTerminate() const { return FOnTerminate; }

  // Never set by this program: the owner frees its threads.
  bool FreeOnTerminate = false;

  // The exception that ended Execute or the termination handler, held until destruction.
  std::exception_ptr FatalException() const { return FFatalException; }

 protected:
  // The thread body; runs on the thread once started.
  virtual void Execute() = 0;

  // Runs Call on the user-interface thread and waits, without limit, until it has run.
  // An exception from Call is raised again here, on the calling thread. On the
  // user-interface thread itself Call runs at once.
  static void Synchronize(const std::function<void()>& Call);

  // What destruction does first, for derived destructors that must stop the thread
  // before they release their own members: sets the terminated flag, releases a thread
  // that was never started (it then skips Execute), waits until the thread has finished
  // while running posted calls (CheckSynchronize with 100 ms waits), then joins it.
  // Calling it again does nothing.
  void TerminateAndWait();

 private:
  struct TState;
  TState* FState;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  TNotifyEvent FOnTerminate;
  std::exception_ptr FFatalException;
  friend struct TThreadRunner;
};

// Runs the calls posted to the user-interface thread, one at a time; waits up to
// TimeoutMs for the first one when none is pending. Returns true when it ran one.
// Call on the user-interface thread only.
bool CheckSynchronize(int TimeoutMs = 0);

// How many posted calls have run since the start of the process (for tests).
std::size_t SynchronizedCallCount();

// True while a posted call waits to be run (for tests).
bool SynchronizePending();
