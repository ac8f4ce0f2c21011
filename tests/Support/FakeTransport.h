/*
 * Takes the place of a device connection: Read, Write and Execute each record the command and then
 * take one answer for it. The answer comes from answerFor if that gives one, else from the front
 * of the queue, else it is an empty success. An answer that carries an error is thrown as an
 * exception. The helpers below the class build sense errors and byte vectors for such answers.
 */
#pragma once

#include "Bytes/CommandBlock.h"
#include "DeviceLink/CmdError.h"
#include "DeviceLink/DeviceTransport.h"

#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A transport that records every command it is given and answers from a script.
class FakeTransport : public DeviceTransport {
public:
    struct Call {
        std::string block; // hex, "12 00 00 00 24 00"
        char direction;    // 'R' data in, 'W' data out, 'E' no data
        int32_t length;
        std::vector<uint8_t> data; // what was written
    };
    struct Answer {
        std::vector<uint8_t> data;      // copied into the destination of a read
        std::optional<CCmdError> error; // thrown instead
    };
    // Answers by command; when it returns nothing the queued answers are used.
    std::function<std::optional<Answer>(const Call&)> answerFor;

    void Queue(std::vector<uint8_t> data) { m_answers.push_back(Answer{std::move(data), {}}); }
    void QueueError(CCmdError error) { m_answers.push_back(Answer{{}, std::move(error)}); }

    std::vector<Call> calls;
    bool openResult = false;
    int opens = 0;
    int closes = 0;
    int rescans = 0;

    std::string DeviceName(int) override { return {}; }
    bool Open() override
    {
        ++opens;
        return openResult;
    }
    void Close() override { ++closes; }
    using DeviceTransport::Read;
    using DeviceTransport::Write;
    void Read(const CommandBlock& block, uint8_t* data, int32_t length) override
    {
        // Recorded before the answer is looked up, so a command that ends in an exception is in
        // calls as well.
        Answer a = Take(Record(block, 'R', length, nullptr));
        // A short answer leaves the rest of the destination as it was, and a long one is cut to
        // length. The copy comes before the throw, so an answer with both data and error delivers
        // its data first.
        if (length > 0 && !a.data.empty())
            std::memcpy(data, a.data.data(), std::min<size_t>(a.data.size(), size_t(length)));
        if (a.error)
            throw *a.error;
    }
    void Write(const CommandBlock& block, const uint8_t* data, int32_t length) override
    {
        Answer a = Take(Record(block, 'W', length, data));
        if (a.error)
            throw *a.error;
    }
    void Execute(const CommandBlock& block) override
    {
        Answer a = Take(Record(block, 'E', 0, nullptr));
        if (a.error)
            throw *a.error;
    }
    int RescanBus() override { return ++rescans; }

    std::vector<std::string> Blocks() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c.block);
        return out;
    }

private:
    const Call& Record(const CommandBlock& block, char direction, int32_t length, const uint8_t* data)
    {
        Call c{HexBytes(block), direction, length, {}};
        if (data && length > 0)
            c.data.assign(data, data + length);
        calls.push_back(std::move(c));
        // The reference points into calls and holds until the next command is recorded, so
        // answerFor must not send commands through this transport while it still uses its
        // argument.
        return calls.back();
    }
    Answer Take(const Call& call)
    {
        if (answerFor) {
            // An answer given here leaves the queue as it is, so both can be mixed: special
            // commands by function, the rest in order.
            if (auto a = answerFor(call))
                return *a;
        }
        if (m_answers.empty())
            return {};
        Answer a = std::move(m_answers.front());
        m_answers.pop_front();
        return a;
    }
    std::deque<Answer> m_answers;
};

// Sense data errors as the device reports them.
inline CCmdError SenseError(uint8_t keyByte, uint8_t asc, uint8_t ascq, uint32_t information = 0)
{
    // Byte 7 counts the 6 bytes after it, 14 in all. Bytes 3 to 6 carry the information value,
    // high byte first: 0x1234 becomes 00 00 12 34.
    uint8_t sense[14] = {0x70, 0, keyByte, 0, 0, 0, 0, 6, 0, 0, 0, 0, asc, ascq};
    sense[3] = uint8_t(information >> 24);
    sense[4] = uint8_t(information >> 16);
    sense[5] = uint8_t(information >> 8);
    sense[6] = uint8_t(information);
    return CCmdError::FromSense(sense, 14);
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}
