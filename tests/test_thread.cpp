/*
 * Tests TThread, a worker that is created suspended, reports its end through a termination
 * handler, and hands calls to the UI thread with Synchronize. Work posted by a worker runs on the
 * UI thread through CheckSynchronize, through the Qt event loop, or while the thread is being
 * destroyed. SynchronizedCallCount counts the posted calls served and SynchronizePending reports
 * one that is waiting. TTestThread runs an optional body and then sets its own terminated flag.
 * Logger records what the handler saw, so each test can check that it ran once, on the UI thread,
 * and in which state.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace {

using namespace std::chrono_literals;

// Runs Body as Execute and then, like the program's worker, sets its own terminated flag.
class TTestThread : public TThread {
 public:
  // Passing true creates the thread suspended, so Execute does not run until Start. The destructor
  // waits for the thread, so no body outlives the locals it captured by reference.
  explicit TTestThread(std::function<void(TTestThread&)> Body = nullptr)
      : TThread(true), FBody(std::move(Body)) {}
  ~TTestThread() override { TerminateAndWait(); }

  using TThread::Synchronize;
  using TThread::TerminateAndWait;
  std::atomic<bool> ExecuteRan{false};
  std::atomic<bool> ExecuteEnded{false};

 protected:
  void Execute() override {
    ExecuteRan = true;
    if (FBody) FBody(*this);
    // Terminate is reached only when the body returns normally, so a handler that sees Terminated
    // true knows Execute ran to its end; a body that throws skips it.
    Terminate();
    ExecuteEnded = true;
  }

 private:
  std::function<void(TTestThread&)> FBody;
};

// Waits, bounded, on a condition another thread makes true.
bool WaitUntil(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = 5000ms) {
  const auto Deadline = std::chrono::steady_clock::now() + Limit;
  // Polls once a millisecond and gives up with false once the limit has passed, so a thread that
  // never signals fails the test instead of hanging it.
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What a termination handler saw.
struct THandlerLog {
  int Calls = 0;
  // Only the address is kept, because the thread object may already be deleted when the test
  // compares it.
  std::uintptr_t Sender = 0;  // an address, compared after the thread is gone
  bool OnUIThread = false;
  bool InDestruction = false;
  bool TerminatedSeen = false;
  // Starts true, unlike the other flags, so a test that expects false shows that the handler
  // really stored the value.
  bool FinishedSeen = true;
  bool ExecuteEndedSeen = false;
};

// A plain bool is enough because only handlers running on the UI thread read it, as Logger's
// OnUIThread check confirms.
bool Destroying = false;  // set by the tests around a delete, read by handlers (UI thread only)

// The default argument is evaluated at each call, so the test's own thread, which creates the
// logger, becomes the UI thread that is compared against. Log is captured by reference and must
// outlive the thread.
TNotifyEvent Logger(THandlerLog& Log, const std::thread::id UI = std::this_thread::get_id()) {
  return [&Log, UI](TThread* Sender) {
    ++Log.Calls;
    Log.Sender = reinterpret_cast<std::uintptr_t>(Sender);
    Log.OnUIThread = std::this_thread::get_id() == UI;
    Log.InDestruction = Destroying;
    Log.TerminatedSeen = Sender->Terminated();
    Log.FinishedSeen = Sender->Finished();
    // The downcast holds because every thread whose handler is a Logger in these tests is a
    // TTestThread.
    Log.ExecuteEndedSeen = static_cast<TTestThread*>(Sender)->ExecuteEnded;
  };
}

void DeleteAndLog(TTestThread* Thread) {
  Destroying = true;
  delete Thread;
  Destroying = false;
}

// A thread that was never started still gets exactly one handler call, made through one
// synchronized call while it is deleted, with Terminated set and Finished unset.
TEST(Thread, DestroyedBeforeStart) {
  THandlerLog Log;
  auto* Thread = new TTestThread;
  Thread->SetOnTerminate(Logger(Log));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Thread->ExecuteRan);
  EXPECT_FALSE(Thread->Finished());
  const std::size_t Calls = SynchronizedCallCount();
  const auto Address = reinterpret_cast<std::uintptr_t>(static_cast<TThread*>(Thread));
  DeleteAndLog(Thread);
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_EQ(Log.Sender, Address);
  EXPECT_TRUE(Log.OnUIThread);
  EXPECT_TRUE(Log.InDestruction);
  EXPECT_TRUE(Log.TerminatedSeen);  // set by the destruction
  EXPECT_FALSE(Log.FinishedSeen);
  EXPECT_FALSE(Log.ExecuteEndedSeen);
  EXPECT_EQ(SynchronizedCallCount() - Calls, 1u);
}

// The body waits until the destruction sets Terminated and then sleeps, so the delete must wait
// for Execute to end before the handler runs. ExecuteEndedSeen being true proves this order.
TEST(Thread, DestroyedWhileExecuteRuns) {
  THandlerLog Log;
  std::atomic<bool> Running{false};
  auto* Thread = new TTestThread([&](TTestThread& Self) {
    Running = true;
    WaitUntil([&] { return Self.Terminated(); });  // the destruction has begun
    std::this_thread::sleep_for(50ms);
  });
  Thread->SetOnTerminate(Logger(Log));
  Thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return Running.load(); }));
  DeleteAndLog(Thread);
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_TRUE(Log.InDestruction);
  EXPECT_TRUE(Log.ExecuteEndedSeen);
  EXPECT_TRUE(Log.OnUIThread);
}

// The termination that the worker posts stays pending until the UI thread serves it, and
// CheckSynchronize(1000) serves it here. The handler sees Finished still false, because Finished
// is set only after the handler returns. Once served, nothing is left, so CheckSynchronize(0)
// returns false.
TEST(Thread, EndOfExecuteDeliveredByCheckSynchronize) {
  THandlerLog Log;
  auto Thread = std::make_unique<TTestThread>();
  Thread->SetOnTerminate(Logger(Log));
  const std::size_t Calls = SynchronizedCallCount();
  Thread->Start();
  // Execute has ended and the delivery waits: terminated, not finished, handler not run.
  ASSERT_TRUE(WaitUntil([] { return SynchronizePending(); }));
  EXPECT_TRUE(Thread->Terminated());
  EXPECT_FALSE(Thread->Finished());
  EXPECT_EQ(Log.Calls, 0);
  EXPECT_TRUE(CheckSynchronize(1000));
  ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_EQ(Log.Sender, reinterpret_cast<std::uintptr_t>(static_cast<TThread*>(Thread.get())));
  EXPECT_TRUE(Log.TerminatedSeen);
  EXPECT_FALSE(Log.FinishedSeen);
  EXPECT_TRUE(Log.ExecuteEndedSeen);
  EXPECT_EQ(SynchronizedCallCount() - Calls, 1u);  // the termination alone
  Thread.reset();
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_FALSE(CheckSynchronize(0));
}

// A handler cleared after the post was made still lets the post run and be counted, but nothing is
// called and no exception is held.
TEST(Thread, HandlerClearedAfterThePost) {
  THandlerLog Log;
  auto Thread = std::make_unique<TTestThread>();
  Thread->SetOnTerminate(Logger(Log));
  Thread->Start();
  ASSERT_TRUE(WaitUntil([] { return SynchronizePending(); }));
  Thread->SetOnTerminate(nullptr);
  const std::size_t Calls = SynchronizedCallCount();
  Thread->TerminateAndWait();
  EXPECT_EQ(Log.Calls, 0);
  EXPECT_EQ(SynchronizedCallCount() - Calls, 1u);  // the post ran and found no handler
  EXPECT_FALSE(Thread->FatalException());
}

// With no handler, neither a finished thread nor an unstarted one posts anything when it ends or
// is destroyed.
TEST(Thread, WithoutHandlerNothingIsPosted) {
  const std::size_t Calls = SynchronizedCallCount();
  auto Thread = std::make_unique<TTestThread>();
  Thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return Thread->Finished(); }));
  Thread.reset();
  auto Never = std::make_unique<TTestThread>();
  Never.reset();
  EXPECT_EQ(SynchronizedCallCount(), Calls);
}

// No explicit CheckSynchronize is called: the event processing inside qWaitFor is enough to
// deliver the termination.
TEST(Thread, EventLoopDeliversTheTermination) {
  THandlerLog Log;
  auto Thread = std::make_unique<TTestThread>();
  Thread->SetOnTerminate(Logger(Log));
  Thread->Start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Thread->Finished(); }, 5000));
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_TRUE(Log.OnUIThread);
}

// Each Synchronize blocks the worker until its call has run, so the three calls keep their order
// and the termination comes last, giving 4 served posts. Called from the UI thread, Synchronize
// runs its function at once and the count does not move.
TEST(Thread, SynchronizeRunsOnTheUIThreadInOrder) {
  const std::thread::id UI = std::this_thread::get_id();
  std::vector<std::string> Order;  // touched on the UI thread only
  bool AllOnUI = true;
  auto Thread = std::make_unique<TTestThread>([&](TTestThread& Self) {
    for (int I = 0; I < 3; ++I)
      Self.Synchronize([&, I] {
        AllOnUI = AllOnUI && std::this_thread::get_id() == UI;
        Order.push_back("call " + std::to_string(I));
      });
  });
  Thread->SetOnTerminate([&](TThread*) { Order.push_back("terminate"); });
  const std::size_t Calls = SynchronizedCallCount();
  Thread->Start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Thread->Finished(); }, 5000));
  EXPECT_EQ(Order, (std::vector<std::string>{"call 0", "call 1", "call 2", "terminate"}));
  EXPECT_TRUE(AllOnUI);
  EXPECT_EQ(SynchronizedCallCount() - Calls, 4u);

  bool Ran = false;
  TTestThread::Synchronize([&] { Ran = true; });  // on the UI thread: at once, not posted
  EXPECT_TRUE(Ran);
  EXPECT_EQ(SynchronizedCallCount() - Calls, 4u);
}

// Four workers make 200 increments of a plain int, and the total is exact only because every
// increment runs on the UI thread while its poster waits. Clearing Workers destroys each worker,
// and the destructors serve whatever posts remain.
TEST(Thread, PostersAreServedOneAtATime) {
  constexpr int Threads = 4, Posts = 50;
  int Counter = 0;  // plainly shared: only the UI thread may touch it
  std::vector<std::unique_ptr<TTestThread>> Workers;
  for (int I = 0; I < Threads; ++I)
    Workers.push_back(std::make_unique<TTestThread>([&](TTestThread& Self) {
      for (int J = 0; J < Posts; ++J) Self.Synchronize([&] { ++Counter; });
    }));
  for (auto& Worker : Workers) Worker->Start();
  // Half through the event loop, the rest from the destructions.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Counter >= Threads * Posts / 2; }, 5000));
  Workers.clear();
  EXPECT_EQ(Counter, Threads * Posts);
}

TEST(Thread, ExceptionsAreHeldWithTheThread) {
  {  // from Execute: the handler still runs, the flag stays unset
    THandlerLog Log;
    // The throw skips the body's Terminate, which is why TerminatedSeen is false, and the
    // exception is kept for FatalException.
    auto Thread = std::make_unique<TTestThread>([](TTestThread&) { throw std::runtime_error("in execute"); });
    Thread->SetOnTerminate(Logger(Log));
    Thread->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Thread->Finished(); }, 5000));
    EXPECT_EQ(Log.Calls, 1);
    EXPECT_FALSE(Log.TerminatedSeen);
    ASSERT_TRUE(Thread->FatalException());
    EXPECT_THROW(std::rethrow_exception(Thread->FatalException()), std::runtime_error);
  }
  {  // from the handler: caught on the UI thread, held with the thread
    auto Thread = std::make_unique<TTestThread>();
    // An exception thrown by the handler on the UI thread is caught there and stored with the
    // thread, not propagated to the event loop.
    Thread->SetOnTerminate([](TThread*) { throw std::logic_error("in handler"); });
    Thread->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Thread->Finished(); }, 5000));
    ASSERT_TRUE(Thread->FatalException());
    EXPECT_THROW(std::rethrow_exception(Thread->FatalException()), std::logic_error);
  }
  {  // from a synchronised call: raised again on the posting thread
    std::string Caught;
    auto Thread = std::make_unique<TTestThread>([&](TTestThread& Self) {
      try {
        Self.Synchronize([] { throw std::runtime_error("on the UI thread"); });
      } catch (const std::runtime_error& Error) {
        Caught = Error.what();
      }
    });
    Thread->Start();
    // The reset waits for the worker, and the UI thread serves the pending call during the
    // destruction. The exception it throws is raised again inside the worker's Synchronize, where
    // the body catches it.
    Thread.reset();
    EXPECT_EQ(Caught, "on the UI thread");
  }
}

// A second TerminateAndWait and a Start after the thread has finished both do nothing, so the
// handler runs once. pthread_getattr_np is a glibc extension; if it fails, StackSize stays 0 and
// the final check fails.
TEST(Thread, TerminateAndWaitOnceAndStackSize) {
  THandlerLog Log;
  std::size_t StackSize = 0;
  auto Thread = std::make_unique<TTestThread>([&](TTestThread&) {
    pthread_attr_t Attr;
    if (pthread_getattr_np(pthread_self(), &Attr) == 0) {
      pthread_attr_getstacksize(&Attr, &StackSize);
      pthread_attr_destroy(&Attr);
    }
  });
  Thread->SetOnTerminate(Logger(Log));
  Thread->Start();
  Thread->TerminateAndWait();
  EXPECT_TRUE(Thread->Finished());
  Thread->TerminateAndWait();
  Thread->Start();  // too late: nothing runs again
  Thread.reset();
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_GE(StackSize, TThread::DefaultStackSize);
}

}  // namespace
