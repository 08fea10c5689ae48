// The tokenizer's thread and the builder's side of the queue between them.
//
// Batches go round: the thread fills a free one and hands it over filled;
// the builder takes filled ones in order and gives each back once it has
// taken all its tokens. A rollback bumps the generation (under the lock):
// the builder drops what it holds, and the thread, which checks the
// generation before each token, drops the batch it is filling and reads on
// from the rollback's place. A batch of an older generation is never handed
// over. The lock is taken once per batch on either side, and a side that
// waits is woken only when there is work for it: the thread, usually ahead,
// waits until half the batches are free again.
#include "html5/token_pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "html5/tag_sets.h"
#include "html5/tree_builder.h"

namespace html5 {
namespace {

// A token as the thread read it, with what the builder checks it against.
struct PipedToken {
  Token token;  // views into the input or into its batch
  Tag tag;      // of token.name, as the builder looks it up
  size_t end;   // the input offset after it
  uint8_t endMode;     // TokenizerPlace::mode after it, before any switch
  bool askedForeign;   // its reading depended on the foreign-content flag
  bool foreignUsed;    // the flag it was read with
  std::optional<ContentState> switched;  // the state the thread switched to after it
};

struct Batch {
  uint64_t generation = 0;
  std::vector<PipedToken> tokens;
  // The tokens' texts and attributes that are not views of the input.
  // Neither grows past its capacity once a token views it.
  std::string bytes;
  std::vector<TokenAttribute> attributes;
};

constexpr size_t kBatchBytes = 64 * 1024;
// A miss costs about as much as building this many tokens takes (the
// builder waits for the thread to read a batch again), so the misses that
// give the thread up are counted beyond one per this many tokens.
constexpr int64_t kTokensPerForgivenMiss = 4096;
constexpr size_t kBatchAttributes = 2048;

// A rough model of the builder's namespace, from the tokens alone: the open
// svg and math elements, and the integration points inside them, where
// start tags follow the HTML rules again.
class NamespaceGuess {
 public:
  // Whether the builder's adjusted current node is foreign.
  bool isForeign() const { return !open_.empty(); }

  // The content state the builder switches to after this start tag.
  std::optional<ContentState> afterStartTag(const Token& token, Tag tag) {
    if (!open_.empty() && !open_.back().integration) {
      if (!breaksOut(token, tag)) {
        if (!token.selfClosing) openForeign(token, tag);
        return std::nullopt;  // a foreign element: its text is data
      }
      while (!open_.empty() && !open_.back().integration) open_.pop_back();
    }
    switch (tag) {
      case Tag::svg:
      case Tag::math:
        if (!token.selfClosing) {
          open_.push_back({tag, tag == Tag::svg ? Namespace::svg : Namespace::mathml, false});
        }
        return std::nullopt;
      case Tag::title:
      case Tag::textarea:
        return ContentState::rcdata;
      case Tag::style:
      case Tag::xmp:
      case Tag::iframe:
      case Tag::noembed:
      case Tag::noframes:
        return ContentState::rawtext;
      case Tag::script:
        return ContentState::scriptData;
      case Tag::plaintext:
        return ContentState::plaintext;
      default:
        return std::nullopt;
    }
  }

  void afterEndTag(Tag tag) {
    if (open_.empty()) return;
    if (!open_.back().integration && (tag == Tag::p || tag == Tag::br)) {
      while (!open_.empty() && !open_.back().integration) open_.pop_back();
      return;
    }
    for (size_t at = open_.size(); at > 0; --at) {
      if (open_[at - 1].tag == tag) {
        open_.resize(at - 1);
        return;
      }
    }
  }

  // After a rollback: all that is known is whether the builder is in
  // foreign content.
  void reset(bool foreign) {
    open_.clear();
    if (foreign) open_.push_back({Tag::svg, Namespace::svg, false});
  }

 private:
  struct Open {
    Tag tag;
    Namespace ns;
    bool integration;  // start tags inside follow the HTML rules
  };

  static bool breaksOut(const Token& token, Tag tag) {
    if (sets::kBreakout.has(tag)) return true;
    if (tag != Tag::font) return false;
    for (const TokenAttribute& attribute : token.attributes) {
      if (attribute.name == "color" || attribute.name == "face" || attribute.name == "size") return true;
    }
    return false;
  }

  static bool declaresHtml(const Token& token) {
    for (const TokenAttribute& attribute : token.attributes) {
      if (attribute.name != "encoding") continue;
      std::string lowered(attribute.value);
      for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return lowered == "text/html" || lowered == "application/xhtml+xml";
    }
    return false;
  }

  void openForeign(const Token& token, Tag tag) {
    const Open& top = open_.back();
    if (top.ns == Namespace::svg) {
      if (sets::kSpecialSvg.has(tag)) open_.push_back({tag, Namespace::svg, true});
      if (tag == Tag::svg) open_.push_back({tag, Namespace::svg, false});
      return;
    }
    if (sets::kMathText.has(tag)) open_.push_back({tag, Namespace::mathml, true});
    if (tag == Tag::annotationXml) open_.push_back({tag, Namespace::mathml, declaresHtml(token)});
    if (tag == Tag::math) open_.push_back({tag, Namespace::mathml, false});
    if (tag == Tag::svg && top.tag == Tag::annotationXml) open_.push_back({tag, Namespace::svg, false});
  }

  std::vector<Open> open_;
};

// Where the thread reads on from after a rollback.
struct Restart {
  TokenizerPlace place;
  std::optional<ContentState> request;
  bool foreign = false;
  std::string lastStartTag;
};

}  // namespace

struct TokenPipeline::Shared {
  Shared(std::string_view text, Tokenizer& builderTokenizer, const PipelineShape& pipelineShape)
      : input(text), local(builderTokenizer), shape(pipelineShape) {}

  const std::string_view input;
  Tokenizer& local;
  const PipelineShape shape;
  std::vector<std::unique_ptr<Batch>> batches;  // all of them, owned here

  std::mutex mutex;
  std::condition_variable threadWakes;
  std::condition_variable builderWakes;
  // Under the mutex:
  std::deque<Batch*> filled;
  std::vector<Batch*> free;
  bool threadWaits = false;
  bool builderWaits = false;
  bool stopping = false;
  bool failed = false;  // the thread ended on an exception
  Restart restart;
  // Changed under the mutex, read by the thread without it before each token.
  std::atomic<uint64_t> generation{0};
  std::thread thread;

  // The builder's side, its thread only.
  Batch* current = nullptr;
  size_t cursor = 0;
  size_t handedEnd = 0;  // where the next token begins
  uint8_t handedEndMode = 0;
  std::optional<ContentState> guessedSwitch;  // after the token last handed out
  std::string lastStartBefore;  // the last start tag before current's first token
  bool alone = false;           // the thread is given up: `local` reads
  int64_t handedBefore = 0;     // tokens handed out before current's first
  PipelineCounts counts;
};

namespace {

using Shared = TokenPipeline::Shared;

bool isInside(std::string_view part, std::string_view whole) {
  const auto at = reinterpret_cast<uintptr_t>(part.data());
  const auto begin = reinterpret_cast<uintptr_t>(whole.data());
  return at >= begin && at + part.size() <= begin + whole.size();
}

// The bytes of a token's views that are not views of the input.
size_t bytesToCopy(const Token& token, std::string_view input) {
  size_t total = 0;
  const auto add = [&](std::string_view view) {
    if (!view.empty() && !isInside(view, input)) total += view.size();
  };
  add(token.name);
  add(token.data);
  add(token.publicId);
  add(token.systemId);
  for (const TokenAttribute& attribute : token.attributes) {
    add(attribute.name);
    add(attribute.value);
  }
  return total;
}

std::string_view keep(Batch& batch, std::string_view view, std::string_view input) {
  if (view.empty() || isInside(view, input)) return view;
  const size_t at = batch.bytes.size();
  batch.bytes.append(view);
  return std::string_view(batch.bytes).substr(at, view.size());
}

bool fits(const Batch& batch, size_t bytes, size_t attributes) {
  return batch.bytes.size() + bytes <= batch.bytes.capacity() &&
         batch.attributes.size() + attributes <= batch.attributes.capacity();
}

void store(Batch& batch, const Token& token, std::string_view input) {
  PipedToken& piped = batch.tokens.emplace_back();
  Token& kept = piped.token;
  kept = token;
  kept.name = keep(batch, token.name, input);
  kept.data = keep(batch, token.data, input);
  kept.publicId = keep(batch, token.publicId, input);
  kept.systemId = keep(batch, token.systemId, input);
  const size_t first = batch.attributes.size();
  for (const TokenAttribute& attribute : token.attributes) {
    batch.attributes.push_back({keep(batch, attribute.name, input), keep(batch, attribute.value, input)});
  }
  kept.attributes = std::span<const TokenAttribute>(batch.attributes.data() + first, token.attributes.size());
}

// How many free batches wake a waiting thread.
size_t wakeAt(const PipelineShape& shape) { return shape.batchesAhead / 2 > 0 ? shape.batchesAhead / 2 : 1; }

// Under the mutex.
void giveBack(Shared& s, Batch* batch) {
  s.free.push_back(batch);
  if (s.threadWaits && s.free.size() >= wakeAt(s.shape)) s.threadWakes.notify_one();
}

// Hands a filled batch over (or drops it when a rollback made it stale).
void handOver(Shared& s, Batch*& batch) {
  const std::lock_guard lock(s.mutex);
  if (batch->generation == s.generation.load(std::memory_order_relaxed)) {
    s.filled.push_back(batch);
    if (s.builderWaits) s.builderWakes.notify_one();
  } else {
    s.free.push_back(batch);
  }
  batch = nullptr;
}

// The thread's loop; returns when told to stop.
void produce(Shared& s) {
  Tokenizer tokenizer(s.input);
  NamespaceGuess guess;
  uint64_t generation = 0;
  Batch* batch = nullptr;
  bool atEnd = false;
  // The builder's flag, for the first token after a rollback.
  bool foreignFirstKnown = false;
  bool foreignFirst = false;
  Token token;
  for (;;) {
    if (batch == nullptr || atEnd || s.generation.load(std::memory_order_acquire) != generation) {
      std::unique_lock lock(s.mutex);
      for (;;) {
        if (s.stopping) return;
        if (s.generation.load(std::memory_order_relaxed) != generation) {
          generation = s.generation.load(std::memory_order_relaxed);
          const Restart& restart = s.restart;
          tokenizer.resumeAt(restart.place, restart.lastStartTag);
          if (restart.request) tokenizer.setContentState(*restart.request);
          guess.reset(restart.foreign);
          foreignFirstKnown = true;
          foreignFirst = restart.foreign;
          atEnd = false;
          if (batch != nullptr) {
            s.free.push_back(batch);
            batch = nullptr;
          }
          continue;
        }
        if (batch == nullptr && !atEnd && !s.free.empty()) {
          batch = s.free.back();
          s.free.pop_back();
          batch->generation = generation;
          batch->tokens.clear();
          batch->bytes.clear();
          batch->attributes.clear();
        }
        if (batch != nullptr && !atEnd) break;
        s.threadWaits = true;
        s.threadWakes.wait(lock);
        s.threadWaits = false;
      }
    }
    const bool guessed = s.shape.contraryGuess ? !guess.isForeign() : guess.isForeign();
    const bool foreign = foreignFirstKnown ? foreignFirst : guessed;
    foreignFirstKnown = false;
    tokenizer.setForeignContent(foreign);
    tokenizer.next(token);
    const size_t bytes = bytesToCopy(token, s.input);
    if (!fits(*batch, bytes, token.attributes.size())) {
      if (!batch->tokens.empty()) {
        handOver(s, batch);
        // The token waits in the tokenizer's buffers for the next batch;
        // dropped if a rollback comes first.
        std::unique_lock lock(s.mutex);
        for (;;) {
          if (s.stopping || s.generation.load(std::memory_order_relaxed) != generation) break;
          if (!s.free.empty()) {
            batch = s.free.back();
            s.free.pop_back();
            batch->generation = generation;
            batch->tokens.clear();
            batch->bytes.clear();
            batch->attributes.clear();
            break;
          }
          s.threadWaits = true;
          s.threadWakes.wait(lock);
          s.threadWaits = false;
        }
        if (batch == nullptr) continue;
      }
      // An empty batch grows to the token (nothing views it yet).
      if (batch->bytes.capacity() < bytes) batch->bytes.reserve(bytes);
      if (batch->attributes.capacity() < token.attributes.size()) {
        batch->attributes.reserve(token.attributes.size());
      }
    }
    const Tag tag = tagOf(token.name);
    store(*batch, token, s.input);
    PipedToken& piped = batch->tokens.back();
    piped.tag = tag;
    piped.end = tokenizer.position();
    piped.endMode = tokenizer.place().mode;
    piped.askedForeign = tokenizer.askedForeignContent();
    piped.foreignUsed = foreign;
    piped.switched = std::nullopt;
    if (token.kind == TokenKind::startTag) {
      std::optional<ContentState> next = guess.afterStartTag(token, tag);
      if (s.shape.contraryGuess) next = next ? std::nullopt : std::optional(ContentState::rawtext);
      if (next) tokenizer.setContentState(*next);
      piped.switched = next;
    } else if (token.kind == TokenKind::endTag) {
      guess.afterEndTag(tag);
    }
    if (token.kind == TokenKind::endOfFile) {
      handOver(s, batch);
      atEnd = true;  // a rollback may still send the thread back
    } else if (batch->tokens.size() >= s.shape.tokensPerBatch) {
      handOver(s, batch);
    }
  }
}

void runThread(Shared& s) {
  try {
    produce(s);
  } catch (...) {
    // The builder's thread reads on alone: what failed here fails there
    // again, in the ordinary way.
    const std::lock_guard lock(s.mutex);
    s.failed = true;
    if (s.builderWaits) s.builderWakes.notify_one();
  }
}

void stopThread(Shared& s) {
  if (!s.thread.joinable()) return;
  {
    const std::lock_guard lock(s.mutex);
    s.stopping = true;
    s.threadWakes.notify_one();
  }
  s.thread.join();
}

// The name of the last start tag before the token at `cursor` of the
// current batch.
std::string_view lastStartTagAt(const Shared& s, size_t cursor) {
  if (s.current != nullptr) {
    for (size_t at = cursor; at > 0; --at) {
      const Token& token = s.current->tokens[at - 1].token;
      if (token.kind == TokenKind::startTag) return token.name;
    }
  }
  return s.lastStartBefore;
}

// Gives the thread up: the builder's tokenizer reads on from the token
// about to be handed out.
void goAlone(Shared& s, std::string_view lastStartTag, std::optional<ContentState> request) {
  const std::string name(lastStartTag);  // it may view a batch
  stopThread(s);
  s.alone = true;
  s.counts.readOnAlone = true;
  s.local.resumeAt({s.handedEnd, s.handedEndMode}, name);
  if (request) s.local.setContentState(*request);
}

// Sends the thread back to the start of the token about to be handed out,
// to read it with the builder's state.
void rollBack(Shared& s, bool foreign, std::optional<ContentState> request) {
  ++s.counts.misses;
  const int64_t handed = s.handedBefore + static_cast<int64_t>(s.cursor);
  if (s.counts.misses - handed / kTokensPerForgivenMiss > s.shape.missesBeforeAlone) {
    goAlone(s, lastStartTagAt(s, s.cursor), request);
    return;
  }
  s.lastStartBefore = std::string(lastStartTagAt(s, s.cursor));
  {
    const std::lock_guard lock(s.mutex);
    s.generation.fetch_add(1, std::memory_order_release);
    s.restart.place = {s.handedEnd, s.handedEndMode};
    s.restart.request = request;
    s.restart.foreign = foreign;
    s.restart.lastStartTag = s.lastStartBefore;
    for (Batch* batch : s.filled) s.free.push_back(batch);
    s.filled.clear();
    if (s.current != nullptr) s.free.push_back(s.current);
    s.threadWakes.notify_one();
  }
  s.handedBefore = handed;
  s.current = nullptr;
  s.cursor = 0;
  s.guessedSwitch = request;
}

// Gives the current batch back and takes the next; false when the thread
// failed and the builder's tokenizer reads on instead.
bool takeBatch(Shared& s, std::optional<ContentState> request) {
  if (s.current != nullptr) {
    s.lastStartBefore.assign(lastStartTagAt(s, s.current->tokens.size()));
    s.handedBefore += static_cast<int64_t>(s.current->tokens.size());
  }
  std::unique_lock lock(s.mutex);
  if (s.current != nullptr) giveBack(s, s.current);
  s.current = nullptr;
  while (s.filled.empty() && !s.failed) {
    s.builderWaits = true;
    s.builderWakes.wait(lock);
    s.builderWaits = false;
  }
  if (s.filled.empty()) {
    lock.unlock();
    goAlone(s, s.lastStartBefore, request);
    return false;
  }
  s.current = s.filled.front();
  s.filled.pop_front();
  s.cursor = 0;
  return true;
}

}  // namespace

TokenPipeline::TokenPipeline(std::string_view input, Tokenizer& local, const PipelineShape& shape)
    : shared_(std::make_unique<Shared>(input, local, shape)) {
  Shared& s = *shared_;
  const TokenizerPlace start = local.place();
  s.handedEnd = start.position;
  s.handedEndMode = start.mode;
  s.restart.place = start;
  for (size_t i = 0; i < shape.batchesAhead + 2; ++i) {
    auto batch = std::make_unique<Batch>();
    batch->tokens.reserve(shape.tokensPerBatch);
    batch->bytes.reserve(kBatchBytes);
    batch->attributes.reserve(kBatchAttributes);
    s.free.push_back(batch.get());
    s.batches.push_back(std::move(batch));
  }
  // Signals sent to the process go to the builder's thread, where the
  // program's handlers expect them (and hold them back around writes);
  // faults stay with the thread that caused them.
  sigset_t blocked;
  sigset_t previous;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    s.thread = std::thread(runThread, std::ref(s));
  } catch (const std::system_error&) {
    s.alone = true;  // no thread to be had: the builder's tokenizer reads
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TokenPipeline::~TokenPipeline() { stopThread(*shared_); }

Tag TokenPipeline::next(Token& token, bool foreign, std::optional<ContentState> request) {
  Shared& s = *shared_;
  for (;;) {
    if (s.alone) [[unlikely]] {
      s.local.setForeignContent(foreign);
      s.local.next(token);
      return tagOf(token.name);
    }
    if (s.current == nullptr || s.cursor == s.current->tokens.size()) {
      if (!takeBatch(s, request)) continue;
    }
    const PipedToken& piped = s.current->tokens[s.cursor];
    if (request != s.guessedSwitch || (piped.askedForeign && piped.foreignUsed != foreign)) [[unlikely]] {
      rollBack(s, foreign, request);
      continue;
    }
    token = piped.token;
    ++s.cursor;
    s.handedEnd = piped.end;
    s.handedEndMode = piped.endMode;
    s.guessedSwitch = piped.switched;
    return piped.tag;
  }
}

size_t TokenPipeline::position() const {
  return shared_->alone ? shared_->local.position() : shared_->handedEnd;
}

PipelineCounts TokenPipeline::counts() const { return shared_->counts; }

ReadResult readHtmlPipelined(const base::SharedBytes* page, std::string_view utf8,
                             EncodingState encoding, PageBytes pageBytes,
                             const PipelineShape& shape, PipelineCounts* counts) {
  TreeBuilder builder(utf8, page, encoding);
  if (pageBytes == PageBytes::mayGoBack) builder.releaseReadPage();
  {
    TokenPipeline pipeline(utf8, builder.tokenizer_, shape);
    builder.pipeline_ = &pipeline;
    builder.run();
    builder.pipeline_ = nullptr;
    if (counts != nullptr) *counts = pipeline.counts();
  }
  return ReadResult{std::move(builder.document), builder.changeEncodingTo};
}

}  // namespace html5
