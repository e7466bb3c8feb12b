// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkiod's core on hand-made descriptors: the claim rules, and the one
// store per module word that keeps every holder's lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "rows.h"

namespace {

using namespace zelkio::daemon;
using zelkio::test::PrintTo;

// Passed to each Core below as its second argument. A short period keeps the sets and the watch
// quick, since each of them waits for the loop to come round.
constexpr int64_t kPeriodUs = 200;
// Upper bound on a wait for the loop's thread. It is reached only when something hangs, so a slow
// machine does not fail the tests.
constexpr auto kWait = std::chrono::seconds(10);

// DO (0), DI (1), AO (2, type 7 as analog output), AI (3).
struct Table {
    // The Core gets pointers into this array, so a Table has to outlive its Core. The tests
    // declare it first, which destroys it last.
    ModuleDescriptor words[4]{};

    Table() {
        words[0].type = ZELKIO_DIGITAL_OUTPUT;
        words[0].value = 0xa5000000;  // levels commanded before zelkiod
        words[1].type = ZELKIO_DIGITAL_INPUT;
        words[2].type = 7;
        words[3].type = 3;
    }

    // Fills two parallel vectors, where entry i of each describes module i. Type 7 counts as an
    // analog output because it is in the list given to kind_of.
    ModuleTable modules() {
        ModuleTable table;
        const char *names[] = {"DO", "DI", "AO", "AI"};
        for (uint32_t i = 0; i < 4; ++i) {
            table.modules.push_back({i, names[i], kind_of(words[i].type, {7}), words[i].type});
            table.descriptors.push_back(&words[i]);
        }
        return table;
    }
};

// A change of a single line, with mask and level shifted to the same place: line(0, 1, 1) gives
// {0, 0x2, 0x2}. `bit` must stay below 32, the width of the shifted word. The default level serves
// claims and releases, which name lines and not levels.
LineChange line(uint32_t module, uint32_t bit, uint32_t level = 0) {
    return {module, 1U << bit, level << bit};
}

// Sets and blocks until the loop has answered, so the caller may look at the descriptor word
// straight afterwards. A loop that never answers gives -ETIMEDOUT, which no row expects, instead
// of hanging the test.
int set_now(Core &core, HolderId holder, std::vector<LineChange> changes, bool implicit = false) {
    std::future<SetResult> done = core.set(holder, std::move(changes), implicit);
    if (done.wait_for(kWait) != std::future_status::ready) {
        return -ETIMEDOUT;
    }
    return done.get().first;
}

// The values index holders[] in the test body: kA is "alpha", kB is "beta".
enum class Who { kA, kB };
enum class Act { kClaim, kRelease, kReleaseAll, kClose, kSet, kSetImplicit };

// One call on the core and the result it must give, 0 or a negative errno. `lines` stays empty for
// kReleaseAll and kClose, which do not read it.
struct Step {
    Who who;
    Act act;
    std::vector<LineChange> lines;
    int expected;
};

// A null busy_holder leaves the reported name unchecked.
struct ClaimRow {
    const char *name;
    std::vector<Step> steps;
    const char *busy_holder;  // of the last step, when it is EBUSY
};

// Each row runs as a test of its own with a new table and core, so no claim carries over from one
// row to the next.
class ClaimRules : public testing::TestWithParam<ClaimRow> {};

TEST_P(ClaimRules, FollowsTheSteps) {
    Table table;
    Core core(table.modules(), kPeriodUs);
    core.start();
    HolderId holders[] = {core.open_holder("alpha", 0), core.open_holder("beta", 0)};
    std::string busy;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step &step = GetParam().steps[i];
        const HolderId h = holders[static_cast<int>(step.who)];
        int result = 0;
        switch (step.act) {
            case Act::kClaim:
                result = core.claim(h, step.lines, &busy);
                break;
            case Act::kRelease:
                result = core.release(h, step.lines, nullptr);
                break;
            case Act::kReleaseAll:
                // An empty list stands for all the holder's lines, as the AllReleased row shows.
                result = core.release(h, {}, nullptr);
                break;
            case Act::kClose:
                // Closing returns nothing, so `result` keeps its 0 and the row expects 0.
                core.close_holder(h);
                break;
            case Act::kSet:
                result = set_now(core, h, step.lines);
                break;
            case Act::kSetImplicit:
                // Only the immediate answer counts here, whether the set was accepted or refused.
                // The empty callback drops the later result of the store.
                result = core.set_async(
                    h, step.lines, true, [](const SetResult &) {}, &busy);
                break;
        }
        // EXPECT and not ASSERT: the steps after a failure still run, and the index tells which
        // one went wrong.
        EXPECT_EQ(result, step.expected) << "step " << i;
    }
    // Compared once, after the last step, though `busy` goes to each claim and implicit set. In
    // ImplicitSetOfAHeldLine the refusal is the second step, so the name has to survive the
    // accepted set after it.
    if (GetParam().busy_holder != nullptr) {
        EXPECT_EQ(busy, GetParam().busy_holder);
    }
    core.stop();
}

const LineChange kDo0 = line(0, 0);
const LineChange kDo1 = line(0, 1);
const LineChange kDo01{0, 0x3, 0};
// An analog output is claimed and set as a whole word, hence the full mask. The value 5 matters
// only to the set.
const LineChange kAo{2, ~0U, 5};

// The refusals differ by cause: -EBUSY for a line another holder has, -EPERM for an explicit set
// of a line the caller has not claimed, and -EINVAL for a change that fits no output. The last
// covers inputs, a partial mask on the analog output (line(2, 3) is mask 0x8), module 4 in a table
// of 0 to 3, and an empty mask.
INSTANTIATE_TEST_SUITE_P(
    Core, ClaimRules,
    testing::Values(
        ClaimRow{"Overlapping",
                 {{Who::kA, Act::kClaim, {kDo01}, 0}, {Who::kB, Act::kClaim, {kDo1}, -EBUSY}},
                 "alpha"},
        ClaimRow{"OverlapRefusesTheWholeClaim",
                 {{Who::kA, Act::kClaim, {kDo1}, 0},
                  {Who::kB, Act::kClaim, {kDo0, kDo1}, -EBUSY},
                  {Who::kA, Act::kClaim, {kDo0}, 0}},  // B took no part of it
                 nullptr},
        ClaimRow{"Disjoint",
                 {{Who::kA, Act::kClaim, {kDo0}, 0},
                  {Who::kB, Act::kClaim, {kDo1}, 0},
                  {Who::kA, Act::kSet, {line(0, 0, 1)}, 0},
                  {Who::kB, Act::kSet, {line(0, 1, 1)}, 0}},
                 nullptr},
        ClaimRow{"ClaimedAgainBySameHolder",
                 {{Who::kA, Act::kClaim, {kDo0}, 0}, {Who::kA, Act::kClaim, {kDo01}, 0}},
                 nullptr},
        ClaimRow{"Released",
                 {{Who::kA, Act::kClaim, {kDo01}, 0},
                  {Who::kA, Act::kRelease, {kDo1}, 0},
                  {Who::kB, Act::kClaim, {kDo1}, 0},
                  {Who::kB, Act::kClaim, {kDo0}, -EBUSY}},
                 "alpha"},
        ClaimRow{"AllReleased",
                 {{Who::kA, Act::kClaim, {kDo01, kAo}, 0},
                  {Who::kA, Act::kReleaseAll, {}, 0},
                  {Who::kB, Act::kClaim, {kDo01, kAo}, 0}},
                 nullptr},
        ClaimRow{"DisconnectedHolder",
                 {{Who::kA, Act::kClaim, {kDo01}, 0},
                  {Who::kA, Act::kClose, {}, 0},
                  {Who::kB, Act::kClaim, {kDo01}, 0}},
                 nullptr},
        ClaimRow{"SetWithoutClaim", {{Who::kA, Act::kSet, {line(0, 0, 1)}, -EPERM}}, nullptr},
        ClaimRow{"SetOfAnotherHoldersLine",
                 {{Who::kA, Act::kClaim, {kDo0}, 0}, {Who::kB, Act::kSet, {line(0, 0, 1)}, -EPERM}},
                 nullptr},
        ClaimRow{"SetAfterRelease",
                 {{Who::kA, Act::kClaim, {kDo0}, 0},
                  {Who::kA, Act::kReleaseAll, {}, 0},
                  {Who::kA, Act::kSet, {line(0, 0, 1)}, -EPERM}},
                 nullptr},
        ClaimRow{"ImplicitSetOfAHeldLine",
                 {{Who::kA, Act::kClaim, {kDo0}, 0},
                  {Who::kB, Act::kSetImplicit, {line(0, 0, 1)}, -EBUSY},
                  {Who::kB, Act::kSetImplicit, {line(0, 1, 1)}, 0}},
                 "alpha"},
        ClaimRow{"InputRefused",
                 {{Who::kA, Act::kClaim, {line(1, 0)}, -EINVAL},
                  {Who::kA, Act::kClaim, {line(3, 0)}, -EINVAL}},
                 nullptr},
        ClaimRow{"AnalogOutputIsOneWord",
                 {{Who::kA, Act::kClaim, {line(2, 3)}, -EINVAL},
                  {Who::kA, Act::kClaim, {kAo}, 0},
                  {Who::kA, Act::kSet, {kAo}, 0}},
                 nullptr},
        ClaimRow{"OutOfRange",
                 {{Who::kA, Act::kClaim, {line(4, 0)}, -EINVAL},
                  {Who::kA, Act::kClaim, {{0, 0, 0}}, -EINVAL}},
                 nullptr}),
    zelkio::test::row_name);

TEST(CoreStores, KeepTheLevelsCommandedBeforeAndOtherHoldersLines) {
    Table table;
    Core core(table.modules(), kPeriodUs);
    core.start();
    const HolderId a = core.open_holder("a", 0);
    const HolderId b = core.open_holder("b", 0);
    ASSERT_EQ(core.claim(a, {kDo0}, nullptr), 0);
    ASSERT_EQ(core.claim(b, {kDo1}, nullptr), 0);
    // Handed over together, stored in one tick: each keeps the other's line.
    std::future<SetResult> first = core.set(a, {line(0, 0, 1)}, false);
    std::future<SetResult> second = core.set(b, {line(0, 1, 1)}, false);
    ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(second.wait_for(kWait), std::future_status::ready);
    // 0xa5000000 with 0x1 from a and 0x2 from b. A store built from one holder's lines alone would
    // lose the other's bit or the high byte.
    EXPECT_EQ(table.words[0].value, 0xa5000003U);
    const SetResult result = second.get();
    // The snapshot that comes with a set's result already contains the stored word.
    EXPECT_EQ(result.second->value[0], 0xa5000003U);
    ASSERT_EQ(set_now(core, a, {line(0, 0, 0)}), 0);
    EXPECT_EQ(table.words[0].value, 0xa5000002U);
    core.stop();
}

TEST(CoreStores, BuildEachStoreFromTheWordStoredLast) {
    Table table;
    Core core(table.modules(), kPeriodUs);
    core.start();
    const HolderId a = core.open_holder("a", 0);
    ASSERT_EQ(core.claim(a, {kDo0}, nullptr), 0);
    ASSERT_EQ(set_now(core, a, {line(0, 0, 1)}), 0);
    // A store zelkiod did not make is not taken up: zelkiod owns the word.
    // (Made while the loop is stopped: the test is no second process.)
    core.stop();
    table.words[0].value = 0;
    core.start();
    // The level asked for is the one commanded before, yet the word has to be written again. Built
    // from the 0 now in the descriptor, it would come out as 0x1 and not as 0xa5000001.
    ASSERT_EQ(set_now(core, a, {line(0, 0, 1)}), 0);
    EXPECT_EQ(table.words[0].value, 0xa5000001U);
    core.stop();
}

TEST(CoreWatch, SeesEveryChangedSnapshotOnce) {
    Table table;
    Core core(table.modules(), kPeriodUs);
    std::mutex mutex;
    std::vector<uint32_t> seen;
    // The callback runs on the loop's thread while the test polls `seen`, so both take the mutex.
    // Registering before start() makes sure the first change is not missed.
    const uint64_t token = core.watch([&](auto before, auto after) {
        const std::lock_guard lock(mutex);
        // A watcher is called for changes only, so the two snapshots must differ.
        EXPECT_NE(before->value, after->value);
        seen.push_back(after->value[1]);
    });
    // After the first snapshot, before the loop's thread reads the words.
    table.words[1].value = 1;
    core.start();
    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (!seen.empty() || std::chrono::steady_clock::now() > until) {
                break;
            }
        }
        // Sleeps outside the locked block; otherwise the callback could hardly get in to add its
        // entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Once the watch is removed and the loop stopped, `seen` can be read without the mutex. A
    // second call for the same change would have left a second entry.
    core.unwatch(token);
    core.stop();
    EXPECT_EQ(seen, std::vector<uint32_t>{1});
}

}  // namespace
