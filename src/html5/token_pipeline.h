// The tokenizer in a thread of its own, some batches of tokens ahead of the
// tree builder that takes them.
//
// The tokenizer depends on the builder token by token: after some start
// tags the builder switches it to RCDATA, RAWTEXT, script data or
// PLAINTEXT, and before each token it says whether the adjusted current
// node is foreign (which lets `<![CDATA[` open a CDATA section). The thread
// guesses both (a raw-text start tag switches unless a rough model of the
// open svg and math elements says it opens a foreign element), and every
// token carries its guess. The builder checks each token against what it
// would have set: a token read with the right state is the token the
// builder's own tokenizer would have read, so the trees are the same. On a
// miss the thread is sent back to that token's start with the right state.
// After too many misses, or when the thread keeps the builder waiting, the
// builder's thread reads on alone.
//
// Tokens are copied into batches (the tokenizer reuses its buffers), as
// offsets into the input or into the batch's own bytes for the texts the
// tokenizer changed, so that they stay valid until taken. The thread reads
// no byte before the token the builder takes next, so the page may go back
// to the system as the builder reads it. Signals sent to the process are
// blocked in the thread (the program's handlers run in the builder's), and
// the thread is stopped and joined before the reading returns, on every
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/sharedbytes.h"
#include "html5/reader.h"
#include "html5/tags.h"
#include "html5/tokenizer.h"

namespace html5 {

// The pipeline's sizes and, for tests, a guess that is wrong on purpose.
struct PipelineShape {
  size_t tokensPerBatch = 512;
  size_t batchesAhead = 8;  // filled batches the builder has not taken yet, at most
  // Misses (beyond one per few thousand tokens) after which the builder's
  // thread reads on alone.
  int64_t missesBeforeAlone = 64;
  bool contraryGuess = false;  // every guess that matters made wrong (tests of the rollback)
  // Times the builder may find no batch ready, past the start and the
  // rollbacks, before its thread reads on alone: a thread that falls behind
  // (its processor taken by other work) is not waited for.
  int64_t waitsBeforeAlone = 8;
};

// What a pipeline did (for tests).
struct PipelineCounts {
  int64_t misses = 0;  // tokens whose guess was wrong
  bool readOnAlone = false;
};

class TokenPipeline {
 public:
  // Starts the thread over `input`; `local` (over the same input) is the
  // builder's own tokenizer, which reads on once the thread is given up.
  TokenPipeline(std::string_view input, Tokenizer& local, const PipelineShape& shape);
  // Stops the thread and waits for it.
  ~TokenPipeline();
  TokenPipeline(const TokenPipeline&) = delete;
  TokenPipeline& operator=(const TokenPipeline&) = delete;

  // The next token, read as the builder's tokenizer would read it with
  // `foreign` set and `request` (what the builder asked with
  // setContentState since the last token) applied; returns its tag.
  Tag next(Token& token, bool foreign, std::optional<ContentState> request);
  // The offset in the input where the next token begins.
  size_t position() const;
  PipelineCounts counts() const;

  struct Shared;  // the state both threads see, in token_pipeline.cpp

 private:
  std::unique_ptr<Shared> shared_;
};

// The pipeline is worth its thread from this size of page on (a thread
// costs about a tenth of a millisecond to start and stop; a page of 1 MiB
// takes some 5 ms to read, an eighth less with the thread).
inline constexpr size_t kPipelineFrom = size_t{1} << 20;

// Whether a page of `inputSize` bytes is worth the thread: large enough,
// and with a second processor to run it on (on one, the two threads only
// take turns, at some cost).
bool pipelinePays(size_t inputSize);

// readHtml with the tokenizer in a thread of its own, shaped by `shape`;
// `page` may be null (the texts are then copies). `counts`, when given,
// gets what the pipeline did.
ReadResult readHtmlPipelined(const base::SharedBytes* page, std::string_view utf8,
                             EncodingState encoding, PageBytes pageBytes,
                             const PipelineShape& shape, PipelineCounts* counts = nullptr);

}  // namespace html5
