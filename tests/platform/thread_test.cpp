/*
 * Tests Thread, Event, the detached-thread helper and the clocks. A Thread runs one function that
 * takes a void pointer and returns an int, which join hands back. An Event either releases one
 * waiter per set or stays set until reset, as its constructor flags choose. The clock tests check
 * that time moves forward and that local_time_text has the layout ctime writes.
 */
#include "platform/thread.h"

#include <atomic>
#include <vector>

#include "fixture.h"

namespace tessan::platform::test {
namespace {

TEST(ThreadTest, JoinReturnsTheEntryResult) {
    Thread thread;
    // join on a thread that was never started returns −1.
    EXPECT_EQ(thread.join(), -1) << "no thread yet";
    std::atomic<int> seen{0};
    ASSERT_TRUE(thread.start(
        [](void* arg) {
            static_cast<std::atomic<int>*>(arg)->store(42);
            return -7;
        },
        &seen));
    EXPECT_TRUE(thread.running());
    EXPECT_EQ(thread.join(), -7);
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(seen.load(), 42);
}

TEST(ThreadTest, MovedThreadIsJoinedThroughItsNewOwner) {
    Event go(true);
    Thread first;
    ASSERT_TRUE(first.start(
        [](void* arg) {
            static_cast<Event*>(arg)->wait();
            return 5;
        },
        &go));
    Thread second(std::move(first));
    // The move leaves first empty, so only the new owner can join the thread.
    EXPECT_FALSE(first.running());
    Thread third;
    third = std::move(second);
    // The thread blocks on go until here, so it is still running through both moves.
    go.set();
    EXPECT_EQ(third.join(), 5);
}

TEST(ThreadTest, DetachedThreadsRunAndEventsDieRightAfterTheirWait) {
    // The waiter owns the event and destroys it as soon as wait() returns, while the setter
    // may still be inside set(): a common hand-over that must be safe.
    for (int i = 0; i < 100; ++i) {
        // Even rounds pass true and odd rounds false, so the hand-over is tried with both settings
        // of the event's first flag.
        Event done(i % 2 == 0);
        ASSERT_TRUE(start_detached_thread(
            [](void* arg) {
                static_cast<Event*>(arg)->set();
                return 0;
            },
            &done));
        // done is destroyed at the end of each round, right after wait returns, while the detached
        // thread may still be inside set.
        ASSERT_TRUE(done.wait(10000));
    }
    // A null entry function makes both start calls fail.
    EXPECT_FALSE(Thread().start(nullptr, nullptr));
    EXPECT_FALSE(start_detached_thread(nullptr, nullptr));
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    Event event(false);
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.is_set());
    // is_set only looks; the wait below is what consumes the set.
    EXPECT_TRUE(event.is_set()) << "testing does not consume";
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.is_set());
    EXPECT_FALSE(event.wait(0));

    std::atomic<int> woken{0};
    struct Shared {
        Event* event;
        std::atomic<int>* woken;
    } shared{&event, &woken};
    std::vector<Thread> waiters(3);
    for (auto& t : waiters) {
        ASSERT_TRUE(t.start(
            [](void* arg) {
                auto* s = static_cast<Shared*>(arg);
                s->event->wait();
                s->woken->fetch_add(1);
                return 0;
            },
            &shared));
    }
    for (int i = 1; i <= 3; ++i) {
        // Waiting until woken reaches i before the next set keeps a set from landing on an event
        // that is already set, where two sets would count as one.
        event.set();
        while (woken.load() < i) yield_thread();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    // Every set was consumed by a waiter, so the event ends unset.
    EXPECT_FALSE(event.is_set());
}

TEST(EventTest, ManualResetStaysSetUntilReset) {
    Event event(true, true);
    EXPECT_TRUE(event.wait(0));
    // −1 waits without limit; it returns at once because a manual-reset event stays set after a
    // wait.
    EXPECT_TRUE(event.wait(-1));
    event.reset();
    EXPECT_FALSE(event.wait(10));
    event.set();
    EXPECT_TRUE(event.wait(0));
}

TEST(ClockTest, ClocksMoveForward) {
    int64_t start = process_clock_ms();
    EXPECT_GE(start, 0);
    int64_t before = now_ms();
    sleep_ms(20);
    EXPECT_GE(now_ms() - before, 20);
    EXPECT_GE(process_clock_ms() - start, 20);
    sleep_ms(-5);  // harmless
}

TEST(ClockTest, LocalTimeTextIsWhatCtimeWrites) {
    const std::string text = local_time_text();
    // 24 characters of date and time plus the newline that ctime appends.
    ASSERT_EQ(text.size(), 25u) << text;
    EXPECT_EQ(text.back(), '\n');
    // "Www Mmm dd hh:mm:ss yyyy"
    EXPECT_EQ(text[3], ' ');
    EXPECT_EQ(text[7], ' ');
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
    EXPECT_EQ(text[19], ' ');
}

}  // namespace
}  // namespace tessan::platform::test
