#pragma once

// Whether the text of recorded screens is read and kept for the search: [search] read-text in
// ~/.config/lumetra/lumetra.conf, true unless it says false.
bool readTextEnabled();
