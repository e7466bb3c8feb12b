// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The Modbus server on a front end of the test's own, which stores writes
// when the test says so: libmodbus clients and raw sockets on 127.0.0.1,
// the server on a free port.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/front_end.h"
#include "modbus/modbus_server.h"
#include "options.h"
#include "rows.h"

namespace zelkio::daemon::modbus {
namespace {

using ::testing::ElementsAre;
using zelkio::test::PrintTo;

// Time a reply or a close may take on a busy machine; the cases expect one
// to come, never that it comes fast.
constexpr int kWaitMs = 10'000;

// Modules DO1 (0), DI1 (1), DO2 (2), AI1 (3), AO1 (4). Writes are stored at
// once, or, while held, when release_writes() is called; a line marked busy
// is another holder's.
class FakeFrontEnd final : public FrontEnd {
  public:
    // The vectors are indexed by module. DO1's value is 0 while its readback is 0xf, and DO2
    // differs likewise, so a coil read taken from the wrong vector shows up.
    FakeFrontEnd() {
        auto first = std::make_shared<Snapshot>();
        first->sequence = 1;
        first->value = {0, 0x80000005, 0, 0x00012345, 0xdead0000};
        first->readback = {0x0000000f, 0, 0x80000000, 0, 0};
        snapshot_ = first;
    }

    const std::vector<ModuleInfo> &modules() const override { return modules_; }
    // Hands out a shared pointer to a snapshot that is not altered any more. A store puts a new
    // one in its place, so a reader may keep the old one without the lock.
    std::shared_ptr<const Snapshot> snapshot() const override {
        const std::lock_guard lock(mutex_);
        return snapshot_;
    }
    // Ids start at 1, being the number of holders opened so far. The names are kept for holders().
    HolderId open_holder(std::string consumer, uid_t) override {
        const std::lock_guard lock(mutex_);
        holders_.push_back(std::move(consumer));
        return holders_.size();
    }
    void set_consumer(HolderId, std::string) override {}
    // Counts the calls without looking at the id, enough to see that the server gave its holder
    // back.
    void close_holder(HolderId) override {
        const std::lock_guard lock(mutex_);
        ++closed_holders_;
    }
    int claim(HolderId, const std::vector<LineChange> &, std::string *) override { return 0; }
    int release(HolderId, const std::vector<LineChange> &, std::vector<LineChange> *) override {
        return 0;
    }

    std::optional<std::string> holder_of(HolderId, uint32_t, uint32_t) const override {
        return std::nullopt;
    }
    // Returns -EBUSY if any change touches a busy line, before anything is recorded: a refused
    // write appears nowhere and its `done` is never called. An accepted one joins the held writes,
    // and without a hold it is stored here, so `done` runs before this function returns.
    int set_async(HolderId, std::vector<LineChange> changes, bool implicit, SetDone done,
                  std::string *) override {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(implicit);
        for (const LineChange &change : changes) {
            if ((busy_[change.module] & change.mask) != 0) {
                return -EBUSY;
            }
        }
        // Copied for the record first, as the next line moves the changes away.
        writes_.push_back(changes);
        held_.push_back({std::move(changes), std::move(done)});
        written_.notify_all();
        if (!holding_) {
            store_held(lock);
        }
        return 0;
    }
    // Waiting on a future would block the server's thread, so a call to this one is a test
    // failure.
    std::future<SetResult> set(HolderId, std::vector<LineChange>, bool, std::string *) override {
        ADD_FAILURE() << "the server hands writes over with set_async";
        return {};
    }
    uint64_t watch(Watcher) override { return 0; }
    void unwatch(uint64_t) override {}
    LoopCounters loop_counters() const override { return {}; }

    // Call it before the client writes; a write that arrives earlier is stored at once.
    void hold_writes() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Blocks until `count` writes are waiting, which tells a test that the server has handed them
    // over. It counts the writes held now, so it belongs before release_writes(), which empties
    // the list.
    void wait_for_held(size_t count) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(written_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                      [&] { return held_.size() >= count; }));
    }
    // Stores the held writes, as the I/O loop's thread does.
    void release_writes() {
        // Ends the hold as well: writes after this are stored at once. The `done` callbacks run on
        // the calling test's thread.
        std::unique_lock lock(mutex_);
        holding_ = false;
        store_held(lock);
    }
    // Replaces the module's mask; it does not add to an earlier one.
    void mark_busy(uint32_t module, uint32_t mask) {
        const std::lock_guard lock(mutex_);
        busy_[module] = mask;
    }
    // The accepted writes in order of arrival, including those still held.
    std::vector<std::vector<LineChange>> writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }
    uint32_t value(uint32_t module) const { return snapshot()->value[module]; }
    std::vector<std::string> holders() const {
        const std::lock_guard lock(mutex_);
        return holders_;
    }
    int closed_holders() const {
        const std::lock_guard lock(mutex_);
        return closed_holders_;
    }

  private:
    struct HeldWrite {
        std::vector<LineChange> changes;
        SetDone done;
    };

    // One new snapshot for all held writes; outputs' readback follows at once.
    void store_held(std::unique_lock<std::mutex> &lock) {
        // Works on a copy, so snapshots already handed out stay as they were.
        auto next = std::make_shared<Snapshot>(*snapshot_);
        ++next->sequence;
        // Goes in order of arrival: where two writes share a line, the later one wins.
        for (const HeldWrite &write : held_) {
            for (const LineChange &change : write.changes) {
                for (uint32_t *word :
                     {&next->value[change.module], &next->readback[change.module]}) {
                    *word = (*word & ~change.mask) | (change.bits & change.mask);
                }
            }
        }
        snapshot_ = next;
        // Emptied under the lock, so each write's callback is called once.
        std::vector<HeldWrite> done = std::exchange(held_, {});
        // The callbacks must run unlocked: one that asks for snapshot() would otherwise wait for a
        // mutex its own thread holds. The caller gets its lock back released.
        lock.unlock();
        for (HeldWrite &write : done) {
            write.done({0, next});
        }
    }

    // The order is that of the indices in Snapshot's vectors. Two digital outputs let the tests
    // cross from one module's coils into the next.
    const std::vector<ModuleInfo> modules_ = {
        {0, "DO1", ModuleKind::kDigitalOutput, 2}, {1, "DI1", ModuleKind::kDigitalInput, 1},
        {2, "DO2", ModuleKind::kDigitalOutput, 2}, {3, "AI1", ModuleKind::kAnalogInput, 3},
        {4, "AO1", ModuleKind::kAnalogOutput, 4},
    };
    // Guards the members below it; modules_ is constant and needs no lock. Mutable, because the
    // const readers take it too.
    mutable std::mutex mutex_;
    std::condition_variable written_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::vector<std::string> holders_;
    int closed_holders_ = 0;
    // Module to the mask of lines held by someone else. Looking up an unmarked module gives 0,
    // that is, nothing busy.
    std::map<uint32_t, uint32_t> busy_;
    bool holding_ = false;
    std::vector<HeldWrite> held_;
    // Grows for the life of the object; unlike held_, a store does not empty it.
    std::vector<std::vector<LineChange>> writes_;
};

// Port 0 lets the kernel choose, so tests can run side by side; port() of the running server tells
// which it got. Writing stays at its default, off, and the tests that write turn it on.
ModbusOptions options_on_free_port() {
    ModbusOptions options;
    options.enabled = true;
    options.port = 0;
    return options;
}

// A libmodbus client of the server.
class Client {
  public:
    // A constructor has no result to assert on, so a failed connect is only noted, for connected()
    // to report. The response timeout is given in seconds and microseconds: 10 and 0.
    explicit Client(uint16_t port) : context_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_response_timeout(context_, kWaitMs / 1000, 0);
        connected_ = modbus_connect(context_) == 0;
    }
    ~Client() {
        modbus_close(context_);
        modbus_free(context_);
    }
    // A copy would close and free the same context twice.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return connected_; }
    modbus_t *operator*() const { return context_; }

    // The coils, or the Modbus exception (errno) the read got.
    std::vector<uint8_t> coils(int address, int count, int *error = nullptr) const {
        // libmodbus stores one byte per coil, 0 or 1, not packed bits.
        std::vector<uint8_t> bits(static_cast<size_t>(count));
        const int got = modbus_read_bits(context_, address, count, bits.data());
        if (error != nullptr) {
            *error = got < 0 ? errno : 0;
        }
        // A failed read gives an empty vector, so comparing it with the expected levels fails too.
        return got < 0 ? std::vector<uint8_t>{} : bits;
    }

  private:
    modbus_t *context_;
    bool connected_ = false;
};

// The errno of the one call, 0 when it succeeded.
int error_of(int result) {
    return result < 0 ? errno : 0;
}

// A raw TCP connection, from `from` when given.
int raw_connection(uint16_t port, const char *from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding before the connect chooses the source address the server sees. The local port stays
    // 0, for the kernel to fill in.
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // Succeeds once the kernel has completed the handshake, even if the server then turns the
    // client away. A refusal therefore shows as a close afterwards, not as a failed connect. The
    // caller closes the descriptor.
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&server), sizeof server), 0);
    return fd;
}

void send_bytes(int fd, const std::vector<uint8_t> &bytes) {
    // Without MSG_NOSIGNAL, sending on a connection the server has closed could raise SIGPIPE and
    // kill the whole test program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Whether the server closed the connection (end of file or reset) before
// anything else came.
bool closed_by_server(int fd) {
    // An end of file makes the socket readable, and a reset is reported as well, so waiting for
    // POLLIN covers both. A timeout counts as not closed.
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, kWaitMs) != 1) {
        return false;
    }
    uint8_t byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, 0);
    // A byte of data makes `got` 1 and the answer false. A reset counts as a close because the
    // kernel sends one when a socket is closed with input still unread.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// `count` bytes of reply, or fewer when the connection ended first.
std::vector<uint8_t> receive_bytes(int fd, size_t count) {
    std::vector<uint8_t> bytes;
    // TCP may deliver a reply in pieces, so this reads on until it has them all. The time limit
    // holds for each wait, not for the sum.
    while (bytes.size() < count) {
        pollfd polled{fd, POLLIN, 0};
        uint8_t buffer[260];
        if (::poll(&polled, 1, kWaitMs) != 1) {
            break;
        }
        // Asks for no more than is still missing, which leaves the bytes of a following reply in
        // the socket for the next call.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (got <= 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Read coils 0..7 (transaction `id`), and its reply when DO1's readback
// has those lines at `levels`.
std::vector<uint8_t> read_coils_frame(uint8_t id) {
    // Transaction id, protocol 0, then length 6 for what follows: unit 1, function 1, address 0
    // and count 8.
    return {0x00, id, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08};
}
std::vector<uint8_t> read_coils_reply(uint8_t id, uint8_t levels) {
    // Length 4 covers the unit, the function, a byte count of 1 and the levels, with coil 0 in the
    // lowest bit. The whole reply is 10 bytes, the number the tests ask receive_bytes for.
    return {0x00, id, 0x00, 0x00, 0x00, 0x04, 0x01, 0x01, 0x01, levels};
}

class ModbusServer : public ::testing::Test {
  protected:
    // Not done in SetUp, since most tests change the options first. port() needs a started server.
    void start(const ModbusOptions &options = options_on_free_port()) {
        server_ = start_modbus(front_end_, options);
    }
    uint16_t port() const { return server_->port(); }

    // Declared before server_, so it is destroyed after it: the server can still use the front end
    // while it shuts down.
    FakeFrontEnd front_end_;
    std::unique_ptr<ModbusService> server_;
};

TEST_F(ModbusServer, ReadsEveryTableFromTheSnapshot) {
    start();
    const Client client(port());
    ASSERT_TRUE(client.connected());
    EXPECT_THAT(client.coils(0, 5), ElementsAre(1, 1, 1, 1, 0));  // DO1's readback
    EXPECT_THAT(client.coils(62, 2), ElementsAre(0, 1));          // DO2 line 30, 31
    uint8_t inputs[3] = {};
    ASSERT_EQ(modbus_read_input_bits(*client, 0, 3, inputs), 3);
    EXPECT_THAT(inputs, ElementsAre(1, 0, 1));
    uint16_t registers[2] = {};
    ASSERT_EQ(modbus_read_input_registers(*client, 0, 2, registers), 2);
    // A 32-bit word takes two registers, high half first: 0x00012345 reads as 0x0001, 0x2345. The
    // holding registers below follow the same order.
    EXPECT_THAT(registers, ElementsAre(0x0001, 0x2345));
    ASSERT_EQ(modbus_read_registers(*client, 0, 2, registers), 2);
    EXPECT_THAT(registers, ElementsAre(0xdead, 0x0000));
    // The server opens one holder for itself.
    EXPECT_THAT(front_end_.holders(), ElementsAre("modbus"));
}

TEST_F(ModbusServer, ReadOnlyRefusesEveryWriteFunction) {
    start();
    const Client client(port());
    const uint8_t levels[2] = {1, 1};
    const uint16_t words[2] = {1, 2};
    // Writing was not enabled, so each of the four functions gets the illegal function exception
    // and nothing reaches the front end.
    EXPECT_EQ(error_of(modbus_write_bit(*client, 0, 1)), EMBXILFUN);
    EXPECT_EQ(error_of(modbus_write_bits(*client, 0, 2, levels)), EMBXILFUN);
    EXPECT_EQ(error_of(modbus_write_register(*client, 0, 1)), EMBXILFUN);
    EXPECT_EQ(error_of(modbus_write_registers(*client, 0, 2, words)), EMBXILFUN);
    EXPECT_TRUE(front_end_.writes().empty());
    int error = 0;
    // Two digital outputs make coils 0 to 63, so 64 is the first address past the end.
    client.coils(64, 1, &error);
    EXPECT_EQ(error, EMBXILADD);
    EXPECT_THAT(client.coils(0, 1), ElementsAre(1));  // still served
}

TEST_F(ModbusServer, WritesBecomeChangesOfTheModbusHolder) {
    ModbusOptions options = options_on_free_port();
    options.write = true;
    start(options);
    const Client client(port());
    const uint8_t levels[3] = {1, 0, 1};
    const uint16_t words[2] = {0x1234, 0x5678};
    ASSERT_EQ(error_of(modbus_write_bit(*client, 33, 1)), 0);
    // Coils 30 to 32 cross from DO1 into DO2. They arrive as one write with two changes, so both
    // modules are stored together.
    ASSERT_EQ(error_of(modbus_write_bits(*client, 30, 3, levels)), 0);
    ASSERT_EQ(error_of(modbus_write_registers(*client, 0, 2, words)), 0);
    // Register 1 is the low half of AO1. Only that half may change: 0x12345678 becomes 0x12349abc.
    ASSERT_EQ(error_of(modbus_write_register(*client, 1, 0x9abc)), 0);
    EXPECT_EQ(front_end_.value(4), 0x12349abcU);
    const auto writes = front_end_.writes();
    ASSERT_EQ(writes.size(), 4U);
    EXPECT_EQ(writes[0].size(), 1U);
    EXPECT_EQ(writes[0][0].module, 2U);
    EXPECT_EQ(writes[0][0].mask, 0x2U);
    EXPECT_EQ(writes[1].size(), 2U);  // DO1 lines 30, 31 and DO2 line 0
    // Coils 30 to 32 come from the second write and coil 33 from the first, which the second must
    // not have cleared.
    EXPECT_THAT(client.coils(30, 4), ElementsAre(1, 0, 1, 1));
    int error = 0;
    // Starts at a valid address but runs one coil past the end, and the whole read is refused.
    client.coils(0, 65, &error);
    EXPECT_EQ(error, EMBXILADD);
    // AO1 is the only analog output, so its two registers, 0 and 1, are all there are.
    EXPECT_EQ(error_of(modbus_write_register(*client, 2, 1)), EMBXILADD);
}

TEST_F(ModbusServer, LinesOfAnotherHolderAreBusy) {
    ModbusOptions options = options_on_free_port();
    options.write = true;
    start(options);
    front_end_.mark_busy(0, 0x4);
    const Client client(port());
    const uint8_t levels[4] = {1, 1, 1, 1};
    EXPECT_EQ(error_of(modbus_write_bit(*client, 2, 1)), EMBXSBUSY);
    // Three of these four coils are free, but the write is refused as a whole. That is why only
    // the write of coil 3 is on record at the end.
    EXPECT_EQ(error_of(modbus_write_bits(*client, 0, 4, levels)), EMBXSBUSY);
    EXPECT_EQ(error_of(modbus_write_bit(*client, 3, 0)), 0);
    EXPECT_EQ(front_end_.writes().size(), 1U);
}

// A write waits for the I/O loop without holding up anyone: another client
// is answered meanwhile, and two clients writing the halves of one word
// both get their half stored.
TEST_F(ModbusServer, WritesInFlightHoldUpNoOne) {
    ModbusOptions options = options_on_free_port();
    options.write = true;
    start(options);
    // Set before the clients write, so that both writes stay pending until the test lets them go.
    front_end_.hold_writes();
    const Client high(port());
    const Client low(port());
    const Client reader(port());
    // The libmodbus call blocks until its reply comes, so each write needs a thread of its own
    // while the test goes on.
    auto high_written = std::async(
        std::launch::async, [&] { return error_of(modbus_write_register(*high, 0, 0xbeef)); });
    front_end_.wait_for_held(1);
    auto low_written = std::async(std::launch::async,
                                  [&] { return error_of(modbus_write_register(*low, 1, 0x0042)); });
    front_end_.wait_for_held(2);
    // Answered while two writes are still waiting, so the server is not blocked on either.
    EXPECT_THAT(reader.coils(0, 2), ElementsAre(1, 1));
    front_end_.release_writes();
    EXPECT_EQ(high_written.get(), 0);
    EXPECT_EQ(low_written.get(), 0);
    // AO1 began as 0xdead0000. If either write carried the whole word, it would put back the
    // other's old half.
    EXPECT_EQ(front_end_.value(4), 0xbeef0042U);
}

// Requests sent back to back are answered in order, a write's before the
// read behind it.
TEST_F(ModbusServer, AnswersPipelinedRequestsInOrder) {
    ModbusOptions options = options_on_free_port();
    options.write = true;
    start(options);
    // A raw socket, because libmodbus waits for the reply to one request before it sends the next.
    const int fd = raw_connection(port());
    std::vector<uint8_t> requests = read_coils_frame(1);
    // Function 5, write a single coil: address 4, with 0xff00 for on.
    const std::vector<uint8_t> write = {0x00, 0x02, 0x00, 0x00, 0x00, 0x06,
                                        0x01, 0x05, 0x00, 0x04, 0xff, 0x00};
    requests.insert(requests.end(), write.begin(), write.end());
    const std::vector<uint8_t> read = read_coils_frame(3);
    requests.insert(requests.end(), read.begin(), read.end());
    send_bytes(fd, requests);
    std::vector<uint8_t> expected = read_coils_reply(1, 0x0f);
    expected.insert(expected.end(), write.begin(), write.end());  // a single write's echo
    // Coil 4 adds 0x10 to the 0x0f read before. A read answered ahead of the write would still
    // show 0x0f.
    const std::vector<uint8_t> after = read_coils_reply(3, 0x1f);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(receive_bytes(fd, expected.size()), expected);
    ::close(fd);
}

// `name` labels the test; `bytes` are sent as they stand on a new connection.
struct BrokenFrameRow {
    std::string name;
    std::vector<uint8_t> bytes;
};

class ModbusBrokenFrames : public ModbusServer,
                           public ::testing::WithParamInterface<BrokenFrameRow> {};

// The client that breaks the framing loses its connection; one in the
// middle of its requests keeps getting answers.
TEST_P(ModbusBrokenFrames, CloseThatConnectionOnly) {
    ModbusOptions options = options_on_free_port();
    // Far longer than closed_by_server() waits, so a close seen here comes from the broken frame
    // and not from the idle timeout.
    options.timeout_us = 60'000'000;
    start(options);
    const Client other(port());
    EXPECT_THAT(other.coils(0, 1), ElementsAre(1));
    const int fd = raw_connection(port());
    send_bytes(fd, GetParam().bytes);
    // Asked while the broken connection may still be open, and again after its close: neither
    // state may disturb this client.
    EXPECT_THAT(other.coils(1, 1), ElementsAre(1));
    EXPECT_TRUE(closed_by_server(fd));
    EXPECT_THAT(other.coils(2, 1), ElementsAre(1));
    ::close(fd);
}

// Each row breaks the framing differently. In "garbage" the protocol field holds 'T' and a space
// where Modbus TCP has 0. The next announces a length of 0x0100, 256, while a unit and the longest
// PDU make 254. The third announces 8 bytes for a read request that takes 6. The last announces 6
// and sends only one of them.
INSTANTIATE_TEST_SUITE_P(
    Frames, ModbusBrokenFrames,
    ::testing::Values(
        BrokenFrameRow{"garbage", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}},
        BrokenFrameRow{"length_past_any_pdu", {0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01}},
        BrokenFrameRow{
            "read_with_trailing_bytes",
            {0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x08, 0xaa, 0xbb}},
        // Closed once the frame timeout passes.
        BrokenFrameRow{"partial_frame_left_hanging", {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01}}),
    test::row_name);

TEST_F(ModbusServer, AFunctionNotServedGetsAnExceptionNotAClose) {
    start();
    const int fd = raw_connection(port());
    // Read device identification, as SCADA packages probe with.
    send_bytes(fd, {0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x2b, 0x0e, 0x01, 0x00});
    // An exception reply repeats the function with its top bit set, 0x2b as 0xab, followed by code
    // 1, illegal function.
    EXPECT_EQ(receive_bytes(fd, 9),
              std::vector<uint8_t>({0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0xab, 0x01}));
    // The same connection: the server skipped exactly the unserved request and is still in step
    // with the frames.
    send_bytes(fd, read_coils_frame(8));
    EXPECT_EQ(receive_bytes(fd, 10), read_coils_reply(8, 0x0f));
    ::close(fd);
}

TEST_F(ModbusServer, ClosesIdleConnections) {
    ModbusOptions options = options_on_free_port();
    // 100 ms, well within the wait of closed_by_server(). The client sends nothing at all.
    options.timeout_us = 100'000;
    start(options);
    const int fd = raw_connection(port());
    EXPECT_TRUE(closed_by_server(fd));
    ::close(fd);
}

TEST_F(ModbusServer, RefusesConnectionsBeyondTheCap) {
    ModbusOptions options = options_on_free_port();
    options.max_clients = 2;
    start(options);
    const Client first(port());
    const Client second(port());
    // These reads do more than check the service: an answer proves that the server has accepted
    // the connection. A connect alone would not, and the third client might then take one of the
    // two places.
    EXPECT_THAT(first.coils(0, 1), ElementsAre(1));
    EXPECT_THAT(second.coils(0, 1), ElementsAre(1));
    const int third = raw_connection(port());
    EXPECT_TRUE(closed_by_server(third));
    ::close(third);
    EXPECT_THAT(first.coils(0, 1), ElementsAre(1));
}

TEST_F(ModbusServer, ClosesClientsOffTheAllowList) {
    ModbusOptions options = options_on_free_port();
    options.allow = {read_network("127.0.0.1/32", "test")};
    start(options);
    const int outsider = raw_connection(port(), "127.0.0.2");
    EXPECT_TRUE(closed_by_server(outsider));
    ::close(outsider);
    // Comes after the outsider, which shows that turning one client away does not stop the
    // listener.
    const int insider = raw_connection(port(), "127.0.0.1");
    send_bytes(insider, read_coils_frame(1));
    EXPECT_EQ(receive_bytes(insider, 10), read_coils_reply(1, 0x0f));
    ::close(insider);
}

TEST_F(ModbusServer, EndsCleanlyWithClientsAndWritesInFlight) {
    ModbusOptions options = options_on_free_port();
    options.write = true;
    start(options);
    front_end_.hold_writes();
    const int fd = raw_connection(port());
    send_bytes(fd, {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x05, 0x00, 0x04, 0xff, 0x00});
    // Makes sure the write has reached the front end before the server goes; otherwise the test
    // might end a server with nothing in flight.
    front_end_.wait_for_held(1);
    // Destroys the server while its write is pending. It has to return without waiting for that
    // write, because the release comes only afterwards.
    server_.reset();
    EXPECT_EQ(front_end_.closed_holders(), 1);
    EXPECT_TRUE(closed_by_server(fd));
    // Runs the callback of a server that is gone, so the callback must not rely on the server
    // still existing.
    front_end_.release_writes();  // its result finds no server
    ::close(fd);
}

TEST(ModbusServerStart, ReportsAnAddressItCannotListenOn) {
    FakeFrontEnd front_end;
    ModbusOptions options = options_on_free_port();
    options.address = "192.0.2.1";  // documentation range: no interface has it
    EXPECT_THROW(start_modbus(front_end, options), std::system_error);
    // A host name is refused like an unusable address; the option takes a numeric one.
    options.address = "localhost";
    EXPECT_THROW(start_modbus(front_end, options), std::system_error);
    // One for each failed start: a server that cannot listen still gives back its holder before
    // the exception leaves.
    EXPECT_EQ(front_end.closed_holders(), 2);
}

}  // namespace
}  // namespace zelkio::daemon::modbus
