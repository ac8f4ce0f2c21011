// The page scan of the scanner object. Three stages joined by the scanner's request, data
// and page queues: the calling thread posts its requests; the reader thread applies them,
// sets the scan up and reads the image data in pieces of 1 MiB; the converter thread cuts
// the data into runs of whole lines; the calling thread joins the runs into the page.
// Errors travel down the queues like any other item, so whichever stage fails, the error
// reaches the caller and every thread ends. When ScanPage returns or raises, neither
// thread runs and no item is left in any of the three queues.
#include "Calibration/Scanner.h"

#include "Base/Language.h"
#include "Calibration/PageImage.h"
#include "Calibration/PagePipeline.h"
#include "DeviceLink/CmdError.h"
#include "Scanner/MessageQueue.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// The scan parameters of the page scan (identifiers of SetScanParameter).
enum PageParameter : int32_t {
    kDuplex = 1,
    kXResolution = 2,
    kYResolution = 3,
    kWidth = 4,
    kLength = 5,
    kLeft = 6,
    kTop = 7,
    kBitsPerSample = 8,
    kSamplesPerPixel = 9,
    kBytesPerLine = 10,
    kCaptureKind = 11,
    kScanMode = 53,
};

CCmdError PageMemoryError()
{
    return CCmdError(Translate("Not enough memory."));
}

void PushPair(MessageQueue& queue, int32_t id, int32_t value)
{
    queue.Push(std::make_unique<PairItem>(id, value));
}

void PushEnd(MessageQueue& queue)
{
    queue.Push(std::make_unique<EndMarkerItem>());
}

} // namespace

// The converter thread: raw bytes from the data queue into image pieces of whole lines on
// the page queue. It works on its own copy of the scan settings, kept current by the
// parameter items that pass through; bits per sample and bytes per line are announced to
// the page queue once before the first piece that follows them.
void PagePipeline::ConvertPages(MessageQueue& data, MessageQueue& pages, CSetting setting)
{
    ByteBuffer pending;
    bool announced = false;
    for (;;) {
        std::unique_ptr<MessageItem> item = data.PopWait();
        switch (item->Kind()) {
        case MessageKind::DataPiece: {
            auto piece = ItemCast<DataPieceItem>(item);
            try {
                const int32_t bytesPerLine = setting.m_bytesPerLine;
                ImagePiece image;
                image.width = setting.m_width;
                image.bytesPerLine = bytesPerLine;
                image.bitsPerSample = setting.m_bitsPerSample;
                image.samplesPerPixel = setting.m_samplesPerPixel;
                image.data = piece->TakeData();
                piece.reset();
                if (bytesPerLine > 0) {
                    // A line split between two pieces: its first part waited in pending.
                    if (!pending.Empty()) {
                        const int32_t need = std::min(bytesPerLine - pending.Size(), image.data.Size());
                        pending.Append(ByteBuffer(image.data.Data(), need));
                        image.offset = need;
                        if (pending.Size() == bytesPerLine) {
                            image.head = std::move(pending);
                            pending = ByteBuffer();
                        }
                    }
                    const int32_t rest = image.data.Size() - image.offset;
                    const int32_t tail = rest % bytesPerLine;
                    if (tail > 0) // the start of a line that the next piece completes
                        pending = ByteBuffer(image.data.Data() + image.data.Size() - tail, tail);
                    image.lines = image.head.Size() / bytesPerLine + rest / bytesPerLine;
                } else {
                    image.data = ByteBuffer();
                }
                if (!announced) {
                    PushPair(pages, kBitsPerSample, image.bitsPerSample);
                    PushPair(pages, kBytesPerLine, image.bytesPerLine);
                    announced = true;
                }
                pages.Push(std::make_unique<ImagePieceItem>(std::move(image)));
            } catch (const std::bad_alloc&) {
                pending = ByteBuffer();
                pages.Push(std::make_unique<ErrorItem>(PageMemoryError()));
            }
            break;
        }
        case MessageKind::Pair: {
            const auto& pair = static_cast<const PairItem&>(*item);
            setting.ApplyParameter(pair.Id(), pair.Value());
            if (pair.Id() == kBitsPerSample || pair.Id() == kBytesPerLine)
                announced = false; // consumed here: announced again with the next piece
            else
                pages.Push(std::move(item));
            break;
        }
        case MessageKind::End:
            pages.Push(std::move(item));
            return;
        default: // end of page, errors and anything else pass on
            pages.Push(std::move(item));
            break;
        }
    }
}

namespace {

// Appends the lines of a piece to the page; the first piece gives the page its format.
// The page is reserved once for the length the reader announced, so that the pieces are
// copied into place as they come and the page is never copied again.
void AppendPiece(PageImage& page, const ImagePiece& piece, int32_t announcedLines)
{
    if (page.bytesPerLine == 0 && page.lines == 0) {
        page.width = piece.width;
        page.bytesPerLine = piece.bytesPerLine;
        page.bitsPerSample = piece.bitsPerSample;
        page.samplesPerPixel = piece.samplesPerPixel;
        page.pixels.reserve(size_t(std::max(announcedLines, piece.lines)) *
                            size_t(std::max(piece.bytesPerLine, 0)));
    }
    const int32_t bpl = piece.bytesPerLine;
    const int32_t headLines = bpl > 0 ? piece.head.Size() / bpl : 0;
    auto lineAt = [&](int32_t y) {
        return y < headLines ? piece.head.Data() + size_t(y) * size_t(bpl)
                             : piece.data.Data() + size_t(piece.offset) + size_t(y - headLines) * size_t(bpl);
    };
    if (bpl == page.bytesPerLine) {
        page.pixels.insert(page.pixels.end(), piece.head.Data(),
                           piece.head.Data() + size_t(headLines) * size_t(bpl));
        const size_t rest = size_t(piece.lines - headLines) * size_t(bpl);
        const uint8_t* from = piece.data.Data() + piece.offset;
        page.pixels.insert(page.pixels.end(), from, from + rest);
    } else {
        // Lines of another length than the first piece's: each is cut or padded to the page's.
        for (int32_t y = 0; y < piece.lines; ++y) {
            const size_t at = page.pixels.size();
            page.pixels.resize(at + size_t(page.bytesPerLine));
            std::memcpy(page.pixels.data() + at, lineAt(y), size_t(std::min(page.bytesPerLine, bpl)));
        }
    }
    page.lines += piece.lines;
}

} // namespace

ByteBuffer PagePipeline::SpareBlocks::Take(int32_t size)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_blocks.empty() && m_blocks.back().Size() == size) {
            ByteBuffer block = std::move(m_blocks.back());
            m_blocks.pop_back();
            return block;
        }
    }
    return ByteBuffer(size);
}

void PagePipeline::SpareBlocks::Give(ByteBuffer&& block, int32_t size)
{
    if (block.Size() != size || size <= 0)
        return;
    std::lock_guard lock(m_lock);
    if (m_blocks.size() < kMostKept)
        m_blocks.push_back(std::move(block));
}

bool PagePipeline::CollectPage(MessageQueue& pages, PageImage& page, SpareBlocks* spare, int32_t blockSize)
{
    std::optional<CCmdError> error;
    int32_t announcedLines = 0;
    std::unique_ptr<MessageItem> item;
    for (;;) {
        item = pages.PopWait();
        const MessageKind kind = item->Kind();
        if (kind == MessageKind::ImagePiece || kind == MessageKind::Phase)
            break;
        if (kind == MessageKind::Error) {
            error = static_cast<ErrorItem&>(*item).TakeError();
        } else if (kind == MessageKind::End) {
            if (error)
                throw *error;
            return false;
        } else if (kind == MessageKind::Pair && static_cast<const PairItem&>(*item).Id() == kLength) {
            announcedLines = static_cast<const PairItem&>(*item).Value();
        }
    }
    for (;;) {
        const MessageKind kind = item->Kind();
        if (kind == MessageKind::ImagePiece) {
            if (!error) {
                try {
                    ImagePiece& piece = static_cast<ImagePieceItem&>(*item).Piece();
                    AppendPiece(page, piece, announcedLines);
                    if (spare)
                        spare->Give(std::move(piece.data), blockSize);
                } catch (const std::bad_alloc&) {
                    page = PageImage();
                    error = PageMemoryError();
                }
            }
        } else if (kind == MessageKind::Error) {
            error = static_cast<ErrorItem&>(*item).TakeError();
        } else if (kind == MessageKind::Phase || kind == MessageKind::End) {
            break;
        }
        item = pages.PopWait();
    }
    if (error)
        throw *error;
    return true;
}

void CScanner::ReadPage(PagePipeline::SpareBlocks& spare)
{
    MessageQueue& data = *m_dataQueue;
    CSetting& s = m_setting;
    WriteModePage32();
    SetWindow(0);
    SetWindow(1);
    ScanWithSettings();
    PushPair(data, kCaptureKind, s.m_CaptureKind);
    PushPair(data, kXResolution, s.m_xResolution);
    PushPair(data, kYResolution, s.m_yResolution);
    PushPair(data, kWidth, s.m_width);
    PushPair(data, kLength, s.m_length);
    PushPair(data, kBitsPerSample, s.m_bitsPerSample);
    PushPair(data, kSamplesPerPixel, s.m_samplesPerPixel);
    PushPair(data, kBytesPerLine, s.BytesPerLineFor(s.m_width));
    PushPair(data, kScanMode, s.ScanModeNumber());
    do {
        ByteBuffer block = spare.Take(kImageBlockSize);
        ReadImageData(block);
        data.Push(std::make_unique<DataPieceItem>(std::move(block)));
    } while (!m_endOfData);
    data.Push(std::make_unique<PhaseMarkerItem>());
}

void CScanner::PageReader(PagePipeline::SpareBlocks& spare)
{
    MessageQueue& requests = *m_requestQueue;
    MessageQueue& data = *m_dataQueue;
    std::optional<CCmdError> error;
    try {
        for (;;) {
            std::unique_ptr<MessageItem> item = requests.PopWait();
            switch (item->Kind()) {
            case MessageKind::Pair: {
                const auto& pair = static_cast<const PairItem&>(*item);
                SetScanParameter(pair.Id(), pair.Value());
                data.Push(std::move(item));
                break;
            }
            case MessageKind::Error:
                throw static_cast<ErrorItem&>(*item).TakeError();
            case MessageKind::End:
                PushEnd(data); // no more requests
                return;
            case MessageKind::Start:
                ReadPage(spare);
                break;
            default:
                data.Push(std::move(item));
                break;
            }
        }
    } catch (const CCmdError& e) {
        error = e;
    } catch (const std::bad_alloc&) {
        error = PageMemoryError();
    } catch (const std::exception& e) {
        error = CCmdError(e.what());
    }
    data.Push(std::make_unique<ErrorItem>(std::move(*error)));
    PushEnd(data);
}

void CScanner::ScanPage(PageImage& image)
{
    MessageQueue& requests = *m_requestQueue;
    PagePipeline::SpareBlocks spare; // outlives both threads
    std::thread converter, reader;
    auto stop = [&] {
        if (converter.joinable())
            converter.join();
        if (reader.joinable())
            reader.join();
        m_requestQueue->Clear();
        m_dataQueue->Clear();
        m_pageQueue->Clear();
    };
    // The converter's copy of the settings is taken before the reader may change them.
    try {
        converter = std::thread(PagePipeline::ConvertPages, std::ref(*m_dataQueue), std::ref(*m_pageQueue),
                                m_setting);
        reader = std::thread([this, &spare] { PageReader(spare); });
    } catch (const std::system_error&) {
        PushEnd(*m_dataQueue); // nobody else would end the converter
        stop();
        throw CCmdError(Translate("The page scan could not start its threads."));
    }

    const CSetting& s = m_setting;
    const int32_t x = s.m_xResolution;
    const int32_t y = s.m_yResolution;
    PushPair(requests, kCaptureKind, 0);
    PushPair(requests, kXResolution, x);
    PushPair(requests, kYResolution, y);
    PushPair(requests, kWidth, -1);
    PushPair(requests, kLength, -1);
    PushPair(requests, kLeft, 0);
    PushPair(requests, kTop, 0);
    PushPair(requests, kBitsPerSample, 8);
    PushPair(requests, kSamplesPerPixel, 1);
    requests.Push(std::make_unique<StartMarkerItem>());
    PushEnd(requests);

    PageImage page;
    bool got = false;
    try {
        got = PagePipeline::CollectPage(*m_pageQueue, page, &spare, kImageBlockSize);
    } catch (...) {
        stop();
        throw;
    }
    stop();
    if (got)
        image = std::move(page);
}
