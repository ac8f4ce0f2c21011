#include "Scanner/MessageQueue.h"

#include "Scanner/MemoryBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// An item that counts its own destruction.
class CountedItem : public MessageItem {
public:
    explicit CountedItem(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~CountedItem() override { ++m_deleted; }
    MessageKind Kind() const override { return MessageKind::Pair; }

private:
    std::atomic<int>& m_deleted;
};

MessageKind KindOf(const std::unique_ptr<MessageItem>& item)
{
    return item ? item->Kind() : static_cast<MessageKind>(-1);
}

} // namespace

TEST(MessageQueue, ItemKinds)
{
    EXPECT_EQ(StartMarkerItem().Kind(), MessageKind::Start);
    EXPECT_EQ(EndMarkerItem().Kind(), MessageKind::End);
    EXPECT_EQ(PairItem(49, 1024).Kind(), MessageKind::Pair);
    EXPECT_EQ(ErrorItem(CCmdError("x")).Kind(), MessageKind::Error);
    EXPECT_EQ(DataPieceItem(ByteBuffer(4)).Kind(), MessageKind::DataPiece);
    EXPECT_EQ(CMemoryBlock().Kind(), MessageKind::MemoryBlock);
    EXPECT_EQ(ImagePieceItem(ImagePiece{}).Kind(), MessageKind::ImagePiece);
    EXPECT_EQ(PhaseMarkerItem().Kind(), MessageKind::Phase);
    EXPECT_EQ(TextItem(56, "t").Kind(), MessageKind::Text);
    EXPECT_EQ(static_cast<int32_t>(MessageKind::MemoryBlock), 6);
    EXPECT_EQ(static_cast<int32_t>(MessageKind::Text), 11);
}

TEST(MessageQueue, FifoAndItemsKeepTheirContents)
{
    MessageQueue queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    queue.Push(std::make_unique<TextItem>(57, "Compare data..."));
    queue.Push(std::make_unique<PairItem>(52, 65536));
    const uint8_t bytes[] = {1, 2};
    queue.Push(std::make_unique<CMemoryBlock>(0x70000, bytes, 2));
    queue.Push(std::make_unique<ErrorItem>(CCmdError("Data Compare Error")));
    EXPECT_EQ(queue.Count(), 4u);

    std::unique_ptr<MessageItem> item = queue.Pop();
    auto text = ItemCast<TextItem>(item);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Target(), 57);
    EXPECT_EQ(text->Text(), "Compare data...");

    item = queue.Pop();
    EXPECT_EQ(ItemCast<TextItem>(item), nullptr) << "a wrong cast leaves the item";
    ASSERT_TRUE(item);
    auto pair = ItemCast<PairItem>(item);
    EXPECT_EQ(pair->Id(), 52);
    EXPECT_EQ(pair->Value(), 65536);

    item = queue.Pop();
    auto block = ItemCast<CMemoryBlock>(item);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Address(), 0x70000u);
    EXPECT_EQ(block->Size(), 2u);

    item = queue.Pop();
    auto error = ItemCast<ErrorItem>(item);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error().Text(), "Data Compare Error");
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(MessageQueue, DrainUntilLeavesWhatFollowsTheEndItem)
{
    MessageQueue queue;
    queue.Push(std::make_unique<TextItem>(56, "a"));
    queue.Push(std::make_unique<PairItem>(49, 1));
    queue.Push(std::make_unique<EndMarkerItem>());
    queue.Push(std::make_unique<TextItem>(56, "after"));
    queue.Push(std::make_unique<EndMarkerItem>());
    queue.DrainUntil(MessageKind::End);
    ASSERT_EQ(queue.Count(), 2u);
    EXPECT_EQ(KindOf(queue.Pop()), MessageKind::Text);
    EXPECT_EQ(KindOf(queue.Pop()), MessageKind::End);
}

TEST(MessageQueue, DrainUntilWaitsForTheEndItem)
{
    MessageQueue queue;
    queue.Push(std::make_unique<TextItem>(56, "a"));
    std::thread producer([&] {
        std::this_thread::sleep_for(20ms);
        queue.Push(std::make_unique<PairItem>(49, 1));
        queue.Push(std::make_unique<EndMarkerItem>());
        queue.Push(std::make_unique<PhaseMarkerItem>());
    });
    queue.DrainUntil(MessageKind::End);
    producer.join();
    EXPECT_EQ(KindOf(queue.Pop()), MessageKind::Phase);

    queue.Push(std::make_unique<TextItem>(56, "no end"));
    EXPECT_FALSE(queue.DrainUntil(MessageKind::End, 10ms));
    EXPECT_TRUE(queue.Empty());
}

TEST(MessageQueue, PopWaitWakesOnAPushFromAnotherThread)
{
    MessageQueue queue;
    std::thread producer([&] {
        std::this_thread::sleep_for(30ms);
        queue.Push(std::make_unique<PairItem>(1, 2));
    });
    std::unique_ptr<MessageItem> item = queue.PopWait();
    producer.join();
    EXPECT_EQ(KindOf(item), MessageKind::Pair);

    EXPECT_EQ(queue.PopWait(5ms), nullptr);
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        queue.Push(std::make_unique<EndMarkerItem>());
    });
    EXPECT_EQ(KindOf(queue.PopWait(10s)), MessageKind::End);
    late.join();
}

TEST(MessageQueue, ManyProducersAndConsumersKeepEachProducersOrder)
{
    constexpr int kPerThread = 1000;
    MessageQueue queue;
    auto produce = [&](int id) {
        for (int i = 0; i < kPerThread; ++i)
            queue.Push(std::make_unique<PairItem>(id, i));
    };
    std::thread a(produce, 0);
    std::thread b(produce, 1);
    a.join();
    b.join();
    ASSERT_EQ(queue.Count(), 2u * kPerThread);
    int next[2] = {0, 0};
    while (auto item = queue.Pop()) {
        auto pair = ItemCast<PairItem>(item);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->Value(), next[pair->Id()]++);
    }
    EXPECT_EQ(next[0], kPerThread);
    EXPECT_EQ(next[1], kPerThread);

    // Two producers and two waiting consumers at once: every item arrives exactly once,
    // and what one consumer sees of a producer is still in that producer's order.
    std::vector<std::vector<int>> seen(2, std::vector<int>(2, -1));
    std::atomic<int> received{0};
    bool ordered[2] = {true, true};
    auto consume = [&](int c) {
        while (auto item = queue.PopWait(2s)) {
            if (item->Kind() == MessageKind::End)
                return;
            auto pair = ItemCast<PairItem>(item);
            if (pair->Value() <= seen[c][pair->Id()])
                ordered[c] = false;
            seen[c][pair->Id()] = pair->Value();
            ++received;
        }
    };
    std::thread c0(consume, 0), c1(consume, 1);
    std::thread p0(produce, 0), p1(produce, 1);
    p0.join();
    p1.join();
    queue.Push(std::make_unique<EndMarkerItem>());
    queue.Push(std::make_unique<EndMarkerItem>());
    c0.join();
    c1.join();
    EXPECT_EQ(received.load(), 2 * kPerThread);
    EXPECT_TRUE(ordered[0]);
    EXPECT_TRUE(ordered[1]);
}

TEST(MessageQueue, ClearAndDestructionDeleteLeftovers)
{
    std::atomic<int> deleted{0};
    {
        MessageQueue queue;
        queue.Push(std::make_unique<CountedItem>(deleted));
        queue.Push(std::make_unique<CountedItem>(deleted));
        queue.Clear();
        EXPECT_EQ(deleted.load(), 2);
        EXPECT_TRUE(queue.Empty());
        queue.Push(std::make_unique<CountedItem>(deleted));
    }
    EXPECT_EQ(deleted.load(), 3);
    {
        MessageQueue notOwner(false);
        EXPECT_FALSE(notOwner.IsOwner());
        notOwner.Push(std::make_unique<CountedItem>(deleted));
    }
    EXPECT_EQ(deleted.load(), 4);
}

TEST(MessageQueue, InspectLooksWithoutRemoving)
{
    MessageQueue queue;
    queue.Push(std::make_unique<TextItem>(56, "Writing data..."));
    queue.Push(std::make_unique<CMemoryBlock>(0x60000, nullptr, 16));
    queue.Push(std::make_unique<CMemoryBlock>(0x70000, nullptr, 16));
    queue.Push(std::make_unique<CMemoryBlock>(0x80000, nullptr, 16));
    std::vector<uint32_t> visited;
    queue.Inspect([&](const MessageItem& item) {
        if (auto* block = dynamic_cast<const CMemoryBlock*>(&item)) {
            visited.push_back(block->Address());
            return block->Address() < 0x70000;
        }
        return true;
    });
    EXPECT_EQ(visited, std::vector<uint32_t>({0x60000, 0x70000}));
    EXPECT_EQ(queue.Count(), 4u);
}
