#pragma once

// The two stages of the page scan that need no scanner (CScanner::ScanPage runs them).

#include "Bytes/ByteBuffer.h"
#include "Scanner/Setting.h"

#include <mutex>
#include <vector>

class MessageQueue;
struct PageImage;

namespace PagePipeline {

// The blocks of one page scan that the caller has joined into the page, for the reader's
// next reads: a block of the read size is used again instead of a new one being made and
// cleared. A block taken holds the bytes of an earlier piece; a read writes every byte it
// keeps (the transports fill the whole data area, and a short transfer cuts the block to
// what came). At most a few are kept, and only for the one page.
class SpareBlocks {
public:
    static constexpr size_t kMostKept = 4;
    // A block of size bytes: a spare one, or a new one of zeros.
    ByteBuffer Take(int32_t size);
    // Keeps the block when it has the size of the reads and there is room.
    void Give(ByteBuffer&& block, int32_t size);

private:
    std::mutex m_lock;
    std::vector<ByteBuffer> m_blocks;
};

// The converter thread: the raw bytes of the data queue into image pieces of whole lines
// on the page queue, until an end item (passed on). setting is the converter's own copy
// of the scan settings; the parameter items that pass through keep it current. Bits per
// sample (8) and bytes per line (10) are consumed here and announced to the page queue
// once, just before the first image piece that follows them.
void ConvertPages(MessageQueue& data, MessageQueue& pages, CSetting setting);

// The caller's side: the image pieces of one page from the page queue, joined. False when
// the queue ends without a page (page untouched); an error item that came is raised. The
// blocks of the pieces joined go to spare (when given) for reads of blockSize bytes.
bool CollectPage(MessageQueue& pages, PageImage& page, SpareBlocks* spare = nullptr, int32_t blockSize = 0);

} // namespace PagePipeline
