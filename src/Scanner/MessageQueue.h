#pragma once

#include "Bytes/ByteBuffer.h"
#include "DeviceLink/CmdError.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Kind codes of the items that travel on message queues. What a kind means on a given
// queue is up to the owner of that queue.
enum class MessageKind : int32_t {
    Start = 0,       // start marker
    End = 1,         // end marker: no more items of this run
    Pair = 2,        // identifier and value
    Error = 4,       // a command error
    DataPiece = 5,   // a run of bytes
    MemoryBlock = 6, // a CMemoryBlock (Firmware/MemoryBlock.h)
    ImagePiece = 7,  // a run of whole image lines
    Phase = 9,       // phase marker
    Text = 11,       // target code and text
};

// One item on a message queue. Items travel as std::unique_ptr<MessageItem>: whoever
// pops an item owns it.
class MessageItem {
public:
    virtual ~MessageItem() = default;
    virtual MessageKind Kind() const = 0;
};

// Casts a popped item to its class when it is of that class; otherwise returns null and
// leaves the item where it was. Use: if (auto text = ItemCast<TextItem>(item)) ...
template <class T> std::unique_ptr<T> ItemCast(std::unique_ptr<MessageItem>& item)
{
    if (auto* p = dynamic_cast<T*>(item.get())) {
        item.release();
        return std::unique_ptr<T>(p);
    }
    return nullptr;
}

class StartMarkerItem : public MessageItem {
public:
    MessageKind Kind() const override { return MessageKind::Start; }
};

class EndMarkerItem : public MessageItem {
public:
    MessageKind Kind() const override { return MessageKind::End; }
};

class PhaseMarkerItem : public MessageItem {
public:
    MessageKind Kind() const override { return MessageKind::Phase; }
};

class PairItem : public MessageItem {
public:
    PairItem(int32_t id, int32_t value) : m_id(id), m_value(value) {}
    MessageKind Kind() const override { return MessageKind::Pair; }
    int32_t Id() const { return m_id; }
    int32_t Value() const { return m_value; }

private:
    int32_t m_id;
    int32_t m_value;
};

class ErrorItem : public MessageItem {
public:
    explicit ErrorItem(CCmdError error) : m_error(std::move(error)) {}
    MessageKind Kind() const override { return MessageKind::Error; }
    const CCmdError& Error() const { return m_error; }
    CCmdError TakeError() { return std::move(m_error); }

private:
    CCmdError m_error;
};

class DataPieceItem : public MessageItem {
public:
    explicit DataPieceItem(ByteBuffer data) : m_data(std::move(data)) {}
    MessageKind Kind() const override { return MessageKind::DataPiece; }
    const ByteBuffer& Data() const { return m_data; }
    ByteBuffer& Data() { return m_data; }
    ByteBuffer TakeData() { return std::move(m_data); }

private:
    ByteBuffer m_data;
};

// A run of whole image lines: `lines` lines of `bytesPerLine` bytes each, `width` pixels
// wide, stored line after line: first the lines in `head` (none, or a line completed from
// an earlier run of bytes), then those in `data` from byte `offset` on. So a run of bytes
// read from a device becomes a piece without being copied.
struct ImagePiece {
    int32_t width = 0;
    int32_t lines = 0;
    int32_t bytesPerLine = 0;
    int32_t bitsPerSample = 0;
    int32_t samplesPerPixel = 0;
    ByteBuffer head;
    ByteBuffer data;
    int32_t offset = 0;
};

class ImagePieceItem : public MessageItem {
public:
    explicit ImagePieceItem(ImagePiece piece) : m_piece(std::move(piece)) {}
    MessageKind Kind() const override { return MessageKind::ImagePiece; }
    const ImagePiece& Piece() const { return m_piece; }
    ImagePiece& Piece() { return m_piece; }
    ImagePiece TakePiece() { return std::move(m_piece); }

private:
    ImagePiece m_piece;
};

class TextItem : public MessageItem {
public:
    TextItem(int32_t target, std::string text) : m_target(target), m_text(std::move(text)) {}
    MessageKind Kind() const override { return MessageKind::Text; }
    int32_t Target() const { return m_target; }
    const std::string& Text() const { return m_text; }

private:
    int32_t m_target;
    std::string m_text;
};

// An ordered, thread-safe list of message items. Any number of threads may push and pop;
// the items of one producer come out in the order that producer pushed them. The lock is
// held only for the list operation itself; a waiting pop sleeps on a condition variable
// and does not hold it while it waits.
class MessageQueue {
public:
    // The owner flag (see IsOwner) defaults to set.
    explicit MessageQueue(bool owner = true) : m_owner(owner) {}
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends the item at the tail; the queue owns it from now on. A null item is ignored.
    void Push(std::unique_ptr<MessageItem> item);

    // Removes and returns the head; returns null at once when the queue is empty.
    std::unique_ptr<MessageItem> Pop();
    // As Pop, but waits until an item arrives.
    std::unique_ptr<MessageItem> PopWait();
    // As PopWait, but gives up after the timeout and returns null.
    std::unique_ptr<MessageItem> PopWait(std::chrono::milliseconds timeout);

    // Pops (waiting when the queue runs empty) and deletes items until it has popped and
    // deleted one item of the given kind. Items behind that one stay in the queue.
    void DrainUntil(MessageKind kind);
    // As DrainUntil, but gives up when no item has arrived for the timeout; returns true
    // when an item of the kind was found.
    bool DrainUntil(MessageKind kind, std::chrono::milliseconds timeout);

    // Deletes every item in the queue.
    void Clear();

    // Calls visit for the items from head to tail under the queue's lock, without removing
    // them, until visit returns false. visit must not use this queue.
    void Inspect(const std::function<bool(const MessageItem&)>& visit) const;

    size_t Count() const;
    bool Empty() const { return Count() == 0; }

    // The owner flag. A queue with the flag set clears itself (deleting every item still in
    // it, head first) when it is destroyed. Items travel as unique_ptr, so a queue without
    // the flag frees its leftovers as well when it is destroyed, only without a defined
    // order; nothing is ever leaked or handed to anybody else. The flag is kept so that
    // owners can say who is responsible for clearing a queue between runs.
    bool IsOwner() const { return m_owner; }
    void SetOwner(bool owner) { m_owner = owner; }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<std::unique_ptr<MessageItem>> m_items;
    bool m_owner;
};
