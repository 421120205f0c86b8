// Handing out callbacks: queue order, one fetched at a time until it is
// freed, the pipe, and the data records.
#include <steamsim/frames.h>

#include "sim_test_support.h"

namespace steamsim::testing {
namespace {

class CallbacksTest : public SimTest {
protected:
    void SetUp() override { load("{}"); }

    quillfen::CallbackMessage message{};
    int32_t handle = 0;
};

TEST_F(CallbacksTest, FetchedOneAtATimeInQueueOrder) {
    queueCallback(305, {0xAA});
    queueOverlay(true);
    queuePersonaChange(sid(kIndividual + 5), 0x10);
    EXPECT_EQ(pendingCallbacks(), 3u);
    EXPECT_EQ(unreleasedCallbacks(), 0u);
    int32_t fetchedId = 0;
    std::vector<uint8_t> fetchedData;
    EXPECT_FALSE(lastFetchedCallback(&fetchedId, &fetchedData));

    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.callbackId, 305);
    EXPECT_EQ(message.user, c.user);
    EXPECT_EQ(pendingCallbacks(), 2u);
    EXPECT_EQ(unreleasedCallbacks(), 1u);
    ASSERT_TRUE(lastFetchedCallback(&fetchedId, &fetchedData));
    EXPECT_EQ(fetchedId, 305);
    EXPECT_EQ(fetchedData, std::vector<uint8_t>{0xAA});
    const int32_t firstHandle = handle;

    // Not freed yet: the same callback again, the queue untouched.
    quillfen::CallbackMessage again{};
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &again, &handle));
    EXPECT_EQ(again.callbackId, 305);
    EXPECT_EQ(again.data, message.data);
    EXPECT_EQ(handle, firstHandle);
    EXPECT_EQ(pendingCallbacks(), 2u);

    Steam_FreeLastCallback(c.pipe);
    EXPECT_EQ(unreleasedCallbacks(), 0u);
    // Freed, it is still the last one fetched.
    ASSERT_TRUE(lastFetchedCallback(&fetchedId, &fetchedData));
    EXPECT_EQ(fetchedId, 305);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.callbackId, 331);
    ASSERT_TRUE(lastFetchedCallback(&fetchedId, &fetchedData));
    EXPECT_EQ(fetchedId, 331);
    EXPECT_NE(handle, firstHandle);
    Steam_FreeLastCallback(c.pipe);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.callbackId, 304);
    Steam_FreeLastCallback(c.pipe);

    EXPECT_FALSE(Steam_BGetCallback(c.pipe, &message, &handle));
    Steam_FreeLastCallback(c.pipe);  // nothing fetched: harmless
    EXPECT_EQ(pendingCallbacks(), 0u);
    EXPECT_EQ(unreleasedCallbacks(), 0u);
}

TEST_F(CallbacksTest, OnlyThePipeHandedOutFetches) {
    queueOverlay(false);
    for (quillfen::HSteamPipe pipe : {0, 2, -1}) {
        EXPECT_FALSE(Steam_BGetCallback(pipe, &message, &handle)) << pipe;
    }
    EXPECT_FALSE(Steam_BGetCallback(c.pipe, nullptr, &handle));
    EXPECT_EQ(pendingCallbacks(), 1u);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, nullptr));
    Steam_FreeLastCallback(0);  // another pipe frees nothing
    EXPECT_EQ(unreleasedCallbacks(), 1u);
    Steam_FreeLastCallback(c.pipe);
    EXPECT_EQ(unreleasedCallbacks(), 0u);
}

TEST_F(CallbacksTest, DataRecordsAndTheirLifetime) {
    const uint64_t id = kIndividual + 0x12345;
    queuePersonaChange(sid(id), 0x201);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    ASSERT_EQ(message.size, int32_t(kPersonaRecordBytes));  // as the platform's client sends it
    const uint8_t* data = message.data;
    // More callbacks queued while one is out leave its record where it is.
    for (int i = 0; i < 100; ++i) queueCallback(500 + i, std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
    EXPECT_EQ(std::vector<uint8_t>(data, data + kPersonaRecordBytes), personaChangeBytes(id, 0x201));
    uint32_t low = 0, high = 0, flags = 0;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
    std::memcpy(&flags, data + 8, 4);
    EXPECT_EQ(low, 0x12345u);
    EXPECT_EQ(high, 0x01100001u);
    EXPECT_EQ(flags, 0x201u);
    Steam_FreeLastCallback(c.pipe);

    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.callbackId, 500);
    EXPECT_EQ(message.size, 64);
    Steam_FreeLastCallback(c.pipe);

    // A callback without data still hands out a readable pointer.
    load("{}");
    queueCallback(42, {});
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.size, 0);
    EXPECT_NE(message.data, nullptr);
    Steam_FreeLastCallback(c.pipe);

    queueOverlay(true);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(message.callbackId, 331);
    ASSERT_EQ(message.size, 1);
    EXPECT_EQ(message.data[0], 1);
    Steam_FreeLastCallback(c.pipe);
}

// At most 65536 callbacks wait; past that the oldest go, said once.
// Each callback dropped is counted, and is a line of the transcript.
TEST_F(CallbacksTest, TheQueueKeepsTheNewestAndSaysSoOnce) {
    const uint64_t droppedBefore = droppedCallbacks();
    setTranscriptEnabled(true);
    const uint64_t linesBefore = transcriptFirstLine() + transcript().size();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 65536 + 10; ++i) queueCallback(1000, {static_cast<uint8_t>(i & 0xFF), static_cast<uint8_t>(i >> 8)});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(pendingCallbacks(), 65536u);
    EXPECT_EQ(said,
              "steamclient: more than 65536 callbacks are waiting to be fetched: the oldest are dropped (each is a line "
              "of the transcript; droppedCallbacks() counts them)\n");
    EXPECT_EQ(droppedCallbacks(), droppedBefore + 10);
    EXPECT_EQ(steamsim_droppedCallbacks(), droppedBefore + 10);
    const std::vector<std::string>& lines = transcript();
    ASSERT_EQ(transcriptFirstLine() + lines.size(), linesBefore + 10);
    EXPECT_EQ(lines.back(), "{\"frame\":0,\"interface\":\"client\",\"op\":\"callbackDropped\",\"args\":[1000],\"result\":" +
                                std::to_string(droppedBefore + 10) + "}");
    setTranscriptEnabled(false);
    ASSERT_TRUE(Steam_BGetCallback(c.pipe, &message, &handle));
    EXPECT_EQ(std::vector<uint8_t>(message.data, message.data + message.size), (std::vector<uint8_t>{10, 0}));
    Steam_FreeLastCallback(c.pipe);
}

}  // namespace
}  // namespace steamsim::testing
