#pragma once

// The two stages of the page scan that need no scanner (CScanner::ScanPage runs them).

#include "Scanner/Setting.h"

class MessageQueue;
struct PageImage;

namespace PagePipeline {

// The converter thread: the raw bytes of the data queue into image pieces of whole lines
// on the page queue, until an end item (passed on). setting is the converter's own copy
// of the scan settings; the parameter items that pass through keep it current. Bits per
// sample (8) and bytes per line (10) are consumed here and announced to the page queue
// once, just before the first image piece that follows them.
void ConvertPages(MessageQueue& data, MessageQueue& pages, CSetting setting);

// The caller's side: the image pieces of one page from the page queue, joined. False when
// the queue ends without a page (page untouched); an error item that came is raised.
bool CollectPage(MessageQueue& pages, PageImage& page);

} // namespace PagePipeline
