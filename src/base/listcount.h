// Lists written once as X-macros count themselves: for a list macro LIST,
// `0 LIST(BASE_COUNT_ENTRY)` is its number of entries.
#pragma once

#define BASE_COUNT_ENTRY(...) +1
