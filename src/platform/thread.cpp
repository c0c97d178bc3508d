#include "platform/thread.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <thread>

namespace {

// One posted call, living on the poster's stack while the poster waits for it.
struct TSyncCall {
  const std::function<void()>* Call = nullptr;
  std::exception_ptr Error;
  bool Done = false;
};

struct TSyncQueue {
  // Held by a poster from posting until its call has run: one pending call at a time.
  std::mutex PostLock;
  std::mutex Mutex;
  // Signalled when a call is posted and when a thread finishes (a destruction waits on it).
  std::condition_variable Posted;
  // Signalled when a call has run.
  std::condition_variable Ran;
  TSyncCall* Pending = nullptr;
};

TSyncQueue& Queue() {
  static TSyncQueue Instance;
  return Instance;
}

std::atomic<std::size_t> CallCount{0};

std::thread::id FirstUserThread() {
  static const std::thread::id Id = std::this_thread::get_id();
  return Id;
}

bool IsUIThread() {
  if (QCoreApplication* App = QCoreApplication::instance())
    return QThread::currentThread() == App->thread();
  return std::this_thread::get_id() == FirstUserThread();
}

// Runs the pending call, if any; Lock holds Queue().Mutex on entry and on return.
bool RunOnePending(std::unique_lock<std::mutex>& Lock) {
  TSyncQueue& Q = Queue();
  TSyncCall* Item = Q.Pending;
  if (!Item) return false;
  Q.Pending = nullptr;
  Lock.unlock();
  try {
    (*Item->Call)();
  } catch (...) {
    Item->Error = std::current_exception();
  }
  CallCount.fetch_add(1);
  Lock.lock();
  Item->Done = true;  // the poster may free Item as soon as the lock is released
  Q.Ran.notify_all();
  return true;
}

// Runs the calls pending now, after waiting up to TimeoutMs for one (or for Stop).
bool RunPendingCalls(int TimeoutMs, const std::atomic<bool>* Stop) {
  TSyncQueue& Q = Queue();
  std::unique_lock<std::mutex> Lock(Q.Mutex);
  if (!Q.Pending && TimeoutMs > 0)
    Q.Posted.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                      [&] { return Q.Pending != nullptr || (Stop && Stop->load()); });
  bool RanOne = false;
  while (RunOnePending(Lock)) RanOne = true;
  return RanOne;
}

void WakeEventLoop() {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return;
  // Nothing may escape into Qt's event loop; the call itself has caught its own.
  QMetaObject::invokeMethod(
      App,
      [] {
        try {
          RunPendingCalls(0, nullptr);
        } catch (...) {
        }
      },
      Qt::QueuedConnection);
}

}  // namespace

struct TThread::TState {
  pthread_t Handle{};
  std::mutex Mutex;
  std::condition_variable Gate;
  bool Released = false;    // the start gate is open
  bool RunExecute = false;  // opened by Start, not by destruction
  bool Joined = false;
  // Mirrors whether FOnTerminate is set, for the worker's side, which must not read the
  // handler itself while the owner may change it.
  std::atomic<bool> HasHandler{false};
};

struct TThreadRunner {
  static void* Run(void* Arg) {
    TThread* Self = static_cast<TThread*>(Arg);
    TThread::TState& State = *Self->FState;
    bool RunExecute;
    {
      std::unique_lock<std::mutex> Lock(State.Mutex);
      State.Gate.wait(Lock, [&] { return State.Released; });
      RunExecute = State.RunExecute;
    }
    if (RunExecute) {
      try {
        Self->Execute();
      } catch (...) {
        Self->FFatalException = std::current_exception();
      }
    }
    if (State.HasHandler.load()) {
      try {
        TThread::Synchronize([Self] {
          // Read again here: the owner may have cleared it after the post.
          TNotifyEvent Handler = Self->FOnTerminate;
          if (Handler) Handler(Self);
        });
      } catch (...) {
        if (!Self->FFatalException) Self->FFatalException = std::current_exception();
      }
    }
    TSyncQueue& Q = Queue();
    {
      std::lock_guard<std::mutex> Lock(Q.Mutex);
      Self->FFinished.store(true);
    }
    Q.Posted.notify_all();
    return nullptr;
  }
};

TThread::TThread(bool CreateSuspended, std::size_t StackSize) : FState(new TState) {
  (void)FirstUserThread();  // the UI thread whenever no application object exists
  pthread_attr_t Attr;
  if (pthread_attr_init(&Attr) != 0) {
    delete FState;
    throw EThread("Failed to create new thread");
  }
  pthread_attr_setstacksize(&Attr, std::max<std::size_t>(StackSize, PTHREAD_STACK_MIN));
  const int Rc = pthread_create(&FState->Handle, &Attr, &TThreadRunner::Run, this);
  pthread_attr_destroy(&Attr);
  if (Rc != 0) {
    delete FState;
    throw EThread("Failed to create new thread");
  }
  if (!CreateSuspended) Start();
}

TThread::~TThread() {
  TerminateAndWait();
  delete FState;
}

void TThread::Start() {
  {
    std::lock_guard<std::mutex> Lock(FState->Mutex);
    if (FState->Released) return;
    FState->Released = true;
    FState->RunExecute = true;
  }
  FState->Gate.notify_all();
}

void TThread::SetOnTerminate(TNotifyEvent Handler) {
  FOnTerminate = std::move(Handler);
  FState->HasHandler.store(static_cast<bool>(FOnTerminate));
}

void TThread::Synchronize(const std::function<void()>& Call) {
  if (IsUIThread()) {
    Call();
    return;
  }
  TSyncQueue& Q = Queue();
  std::lock_guard<std::mutex> Post(Q.PostLock);
  TSyncCall Item;
  Item.Call = &Call;
  {
    std::lock_guard<std::mutex> Lock(Q.Mutex);
    Q.Pending = &Item;
  }
  Q.Posted.notify_all();
  try {
    WakeEventLoop();
  } catch (...) {
    // Still runs from CheckSynchronize.
  }
  {
    std::unique_lock<std::mutex> Lock(Q.Mutex);
    Q.Ran.wait(Lock, [&] { return Item.Done; });
  }
  if (Item.Error) std::rethrow_exception(Item.Error);
}

void TThread::TerminateAndWait() {
  TState& State = *FState;
  if (State.Joined) return;
  FTerminated.store(true);
  {
    std::lock_guard<std::mutex> Lock(State.Mutex);
    State.Released = true;  // a thread never started skips Execute (RunExecute stays false)
  }
  State.Gate.notify_all();
  if (IsUIThread()) {
    while (!FFinished.load()) RunPendingCalls(100, &FFinished);
  } else {
    TSyncQueue& Q = Queue();
    std::unique_lock<std::mutex> Lock(Q.Mutex);
    while (!FFinished.load()) Q.Posted.wait_for(Lock, std::chrono::milliseconds(100));
  }
  pthread_join(State.Handle, nullptr);
  State.Joined = true;
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsUIThread()) return false;
  return RunPendingCalls(TimeoutMs, nullptr);
}

std::size_t SynchronizedCallCount() { return CallCount.load(); }

bool SynchronizePending() {
  TSyncQueue& Q = Queue();
  std::lock_guard<std::mutex> Lock(Q.Mutex);
  return Q.Pending != nullptr;
}
