// ChunkedEncode: chunks beamed in parallel from fresh states, spliced where
// two paths stand at the same OLD position after the same block.
#include "tools/chunked_encoder.h"

#include <algorithm>

#include "tools/parallel.h"
#include "tools/quick_estimate.h"

namespace {

// OLD positions a chunk's beam may enter block b from without knowing the
// path before it: where the block occurs, the same offset as in NEW (also
// scaled by the sizes) and the start.
std::vector<uint32_t> FreshStarts(const PatchInput& in, const OldIndex& index,
                                  const BeamSettings& settings, uint32_t b) {
  uint32_t begin = b * in.blockSize;
  uint32_t length = BlockLength(in, b);
  std::vector<MatchCandidate> matches;
  uint32_t ahead = std::min(settings.lookahead, in.newSize - begin);
  index.Find(in.newData + begin, std::max(ahead, length), length, settings.seekCandidates,
             &matches);
  std::vector<uint32_t> starts = {0, std::min(begin, in.oldSize),
                                  static_cast<uint32_t>(uint64_t{begin} * in.oldSize /
                                                        std::max(in.newSize, 1u))};
  for (const MatchCandidate& m : matches) starts.push_back(m.position);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Returns the bits of blocks [0, count), block b being blockOf(b), summed
// on up to `threads` threads; UINT64_MAX when one cannot be encoded.
template <typename BlockOf>
uint64_t PathBits(const PatchInput& in, uint32_t count, const BlockOf& blockOf,
                  unsigned threads) {
  // The positions before each part's first block: cheap to follow, unlike
  // the comparisons that weigh the blocks.
  const uint32_t parts = std::max(1u, std::min(count / 4096, 4 * threads));
  std::vector<uint32_t> first(parts + 1), enter(parts);
  for (uint32_t k = 0; k <= parts; ++k)
    first[k] = static_cast<uint32_t>(uint64_t{count} * k / parts);
  for (uint32_t k = 0, b = 0, p = 0; k < parts; ++k) {
    for (; b < first[k]; ++b) p = NextPosition(in, b, blockOf(b), p);
    enter[k] = p;
  }
  std::vector<uint64_t> bits(parts, 0);
  ParallelFor(parts, threads, [&](size_t k) {
    uint64_t sum = 0;
    for (uint32_t b = first[k], p = enter[k]; b < first[k + 1]; ++b) {
      const PatchBlock block = blockOf(b);
      const uint64_t one = BlockBits(in, b, block, p);
      if (one == UINT64_MAX) {
        sum = UINT64_MAX;
        break;
      }
      sum += one;
      p = NextPosition(in, b, block, p);
    }
    bits[k] = sum;
  });
  uint64_t total = 0;
  for (uint64_t part : bits) {
    if (part == UINT64_MAX) return UINT64_MAX;
    total += part;
  }
  return total;
}

uint32_t Before(const PathPiece& piece, uint32_t b) {
  return b == piece.first ? piece.start : piece.after[b - 1 - piece.first];
}

// Returns the block b of [from, to) after which `next` may go on from
// where `prev` stands, and whose splice (prev up to b, next after it) costs
// least; UINT32_MAX when there is none. `next` may go on where both paths
// stand at the same OLD position, and also where its next block that is
// not a Literal is a SeekCopy (or there is none), or a Copy that becomes
// one: in long runs of Literals the paths rarely meet otherwise. `next` is
// made to go on from prev's position.
uint32_t SplicePoint(const PatchInput& in, const PathPiece& prev, PathPiece* next,
                     uint32_t from, uint32_t to) {
  const uint32_t end = next->first + static_cast<uint32_t>(next->kinds.size());
  // reach[b - from]: the first block after b that is not a Literal, and
  // whether the path after b holds whatever the position before it.
  struct Reach {
    uint32_t block;
    bool free;
  };
  std::vector<Reach> reach(to - from);
  Reach ahead = {end, true};
  for (uint32_t b = end; b-- > from;) {
    if (b < to) reach[b - from] = ahead;
    const BlockKind kind = next->kinds[b - next->first];
    if (kind == kSeekCopy) ahead = {b, true};
    if (kind == kMerge) ahead = {b, false};
    if (kind == kCopy) ahead = {b, Before(*next, b) <= in.seekLimit};
  }
  auto convertCost = [&](uint32_t b) -> uint64_t {
    uint32_t c = reach[b - from].block;
    if (c == end || next->kinds[c - next->first] != kCopy) return 0;
    return SeekCopyBits(in.costs, prev.after[b - prev.first], Before(*next, c)) -
           CopyBits(in.costs);
  };
  // Bits of prev up to and including b plus bits of next after b, up to
  // `to`: only the differences between candidates matter.
  uint64_t nextRest = 0;
  for (uint32_t b = from; b < to; ++b)
    nextRest += BlockBits(in, b, PieceBlock(in, *next, b), Before(*next, b));
  uint64_t prevSoFar = 0, bestCost = UINT64_MAX;
  uint32_t best = UINT32_MAX;
  bool bestMeets = false;
  for (uint32_t b = from; b < to; ++b) {
    prevSoFar += BlockBits(in, b, PieceBlock(in, prev, b), Before(prev, b));
    nextRest -= BlockBits(in, b, PieceBlock(in, *next, b), Before(*next, b));
    bool meet = prev.after[b - prev.first] == next->after[b - next->first];
    if (!meet && !reach[b - from].free) continue;
    uint64_t cost = prevSoFar + nextRest + (meet ? 0 : convertCost(b));
    if (cost < bestCost) {
      bestCost = cost;
      best = b;
      bestMeets = meet;
    }
  }
  if (best == UINT32_MAX || bestMeets) return best;
  uint32_t position = prev.after[best - prev.first];
  uint32_t c = reach[best - from].block;
  for (uint32_t b = best + 1; b < c; ++b) next->after[b - next->first] = position;
  // A SeekCopy to where the Copy read from: its end stays.
  if (c < end && next->kinds[c - next->first] == kCopy) next->kinds[c - next->first] = kSeekCopy;
  return best;
}

// Joins pieces[i] (blocks from some point before bound[i] to bound[i + 1])
// where each meets the one before, handing each block b of the whole to
// put(b, piece holding it). Where two never meet, calls redo(i, position),
// which returns chunk i anew from bound[i] on, entering at that OLD
// position, or false when it cannot. Returns false then.
template <typename Redo, typename Put>
bool SplicePieces(const PatchInput& in, std::vector<PathPiece>* pieces,
                  const std::vector<uint32_t>& bound, const Redo& redo,
                  const Put& put, unsigned* redone) {
  uint32_t taken = 0;  // blocks already handed on
  for (size_t i = 1; i < pieces->size(); ++i) {
    PathPiece& prev = (*pieces)[i - 1];
    PathPiece& next = (*pieces)[i];
    uint32_t splice = SplicePoint(in, prev, &next, next.first, bound[i]);
    if (splice == UINT32_MAX) {
      splice = bound[i] - 1;
      if (!redo(i, prev.after[splice - prev.first], &next)) return false;
      ++*redone;
    }
    for (; taken <= splice; ++taken) put(taken, prev);
    prev = PathPiece();
  }
  const PathPiece& last = pieces->back();
  for (; taken < bound.back(); ++taken) put(taken, last);
  return true;
}

// Work of a piece of NEW in step with OLD, against 1 for one out of step.
const uint64_t kOutOfStepWork = 256;

// Where equal chunks' largest share of the work is at most this many
// times the mean, they stay.
const uint64_t kImbalance = 2;

// Returns the bounds of `chunks` chunks over `count` blocks of `blockSize`
// bytes (count >= chunks * minChunk) that give each a like share of the
// work chunking.inStep tells of, each of at least `minChunk` blocks; or
// `equal` where its chunks are balanced enough.
std::vector<uint32_t> Balanced(uint32_t count, uint32_t blockSize, uint32_t minChunk,
                               const ChunkSettings& chunking, std::vector<uint32_t> equal) {
  const std::vector<uint8_t>& inStep = chunking.inStep;
  std::vector<uint64_t> prefix(inStep.size() + 1, 0);  // work before each piece
  for (size_t k = 0; k < inStep.size(); ++k)
    prefix[k + 1] = prefix[k] + (inStep[k] ? 1 : kOutOfStepWork) * kInStepPiece;
  // The work before block b; bytes past the last whole piece are out of step.
  auto workBefore = [&](uint32_t b) {
    const uint64_t byte = uint64_t{b} * blockSize;
    const uint64_t k = std::min<uint64_t>(byte / kInStepPiece, inStep.size());
    const uint64_t per = k < inStep.size() && inStep[k] ? 1 : kOutOfStepWork;
    return prefix[k] + (byte - k * kInStepPiece) * per;
  };
  const size_t chunks = equal.size() - 1;
  const uint64_t total = workBefore(count);
  uint64_t largest = 0;
  for (size_t i = 0; i < chunks; ++i)
    largest = std::max(largest, workBefore(equal[i + 1]) - workBefore(equal[i]));
  if (largest * chunks <= kImbalance * total) return equal;
  // Each bound at the first block whose work before reaches its share (the
  // work grows with the block), kept minChunk blocks from its neighbours.
  std::vector<uint32_t> bound(chunks + 1, count);
  bound[0] = 0;
  for (size_t i = 1; i < chunks; ++i) {
    const uint64_t share = total * i / chunks;
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (workBefore(mid) < share)
        lo = mid + 1;
      else
        hi = mid;
    }
    const uint32_t least = bound[i - 1] + minChunk;
    const uint32_t most = count - static_cast<uint32_t>(chunks - i) * minChunk;
    bound[i] = std::min(std::max(lo, least), most);
  }
  return bound;
}

// The chunks' bounds for `chunking`: blocks bound[i] to bound[i + 1] are
// chunk i's own; one chunk when the blocks are few.
std::vector<uint32_t> ChunkBounds(uint32_t count, uint32_t blockSize,
                                  const ChunkSettings& chunking) {
  const uint32_t minChunk = std::max(chunking.minChunkBlocks, 2 * chunking.overlapBlocks);
  unsigned chunks = std::max(1u, std::min<unsigned>(chunking.threads,
                                                    count / std::max(minChunk, 1u)));
  std::vector<uint32_t> bound(chunks + 1);
  for (unsigned i = 0; i <= chunks; ++i)
    bound[i] = static_cast<uint32_t>(uint64_t{count} * i / chunks);
  if (chunks <= 1 || chunking.inStep.empty()) return bound;
  return Balanced(count, blockSize, minChunk, chunking, std::move(bound));
}

// The chunks the refinement runs on: the beam's, or more where the tables
// of the refinements running at once would grow large (each chunk's takes
// about 12 bytes per block at the default radius): equal ones where the
// beam's are, else the beam's cut in equal parts.
std::vector<uint32_t> RefineBounds(uint32_t count, uint32_t blockSize,
                                   const ChunkSettings& chunking) {
  std::vector<uint32_t> bound = ChunkBounds(count, blockSize, chunking);
  const uint32_t most = std::max(chunking.maxRefineBlocks, 1u);
  const uint32_t chunks = static_cast<uint32_t>(bound.size() - 1);
  bool equal = true;
  for (uint32_t i = 0; i <= chunks; ++i)
    equal = equal && bound[i] == static_cast<uint32_t>(uint64_t{count} * i / chunks);
  if (!equal) {
    std::vector<uint32_t> cut = {0};
    for (uint32_t i = 0; i < chunks; ++i) {
      const uint32_t length = bound[i + 1] - bound[i], parts = (length + most - 1) / most;
      for (uint32_t k = 1; k <= parts; ++k)
        cut.push_back(bound[i] + static_cast<uint32_t>(uint64_t{length} * k / parts));
    }
    return cut;
  }
  const uint32_t needed = std::max(chunks, (count + most - 1) / most);
  if (needed == chunks) return bound;
  bound.resize(needed + 1);
  for (uint32_t i = 0; i <= needed; ++i)
    bound[i] = static_cast<uint32_t>(uint64_t{count} * i / needed);
  return bound;
}

}  // namespace

PathPiece ChunkedBeam(const PatchInput& in, const OldIndex& index,
                      const BeamSettings& settings, const ChunkSettings& chunking,
                      ChunkReport* report) {
  const uint32_t count = BlockCount(in.newSize, in.blockSize);
  const std::vector<uint32_t> bound = ChunkBounds(count, in.blockSize, chunking);
  const unsigned chunks = static_cast<unsigned>(bound.size() - 1);
  ChunkReport local;
  if (!report) report = &local;
  *report = {chunks, 0};
  if (chunks <= 1) return BeamPiece(in, index, settings, 0, count, {0});
  auto firstOf = [&](unsigned i) { return i == 0 ? 0 : bound[i] - chunking.overlapBlocks; };
  std::vector<PathPiece> pieces(chunks);
  ParallelFor(chunks, chunking.threads, [&](size_t i) {
    std::vector<uint32_t> starts = i == 0 ? std::vector<uint32_t>{0}
                                          : FreshStarts(in, index, settings, firstOf(i));
    pieces[i] = BeamPiece(in, index, settings, firstOf(i), bound[i + 1], starts);
  });
  PathPiece out;
  // Blocks are added in order: their memory is taken as the pieces that
  // hold them go.
  out.kinds.reserve(count);
  out.after.reserve(count);
  // A chunk no fresh state of which met the path is beamed again from
  // where the path really stands (a beam always finds a way on), a stretch
  // at first, then longer ones, until it meets the chunk's own path.
  SplicePieces(in, &pieces, bound, [&](size_t i, uint32_t position, PathPiece* piece) {
    for (uint32_t length = std::max(chunking.overlapBlocks, 1u);; length *= 4) {
      uint32_t last = std::min<uint64_t>(bound[i + 1], uint64_t{bound[i]} + length);
      PathPiece head = BeamPiece(in, index, settings, bound[i], last, {position});
      uint32_t meet = last == bound[i + 1] ? UINT32_MAX
                                           : SplicePoint(in, head, piece, bound[i], last);
      if (last == bound[i + 1]) {
        *piece = std::move(head);
        return true;
      }
      if (meet == UINT32_MAX) continue;
      uint32_t keep = meet + 1 - bound[i], skip = meet + 1 - piece->first;
      head.kinds.resize(keep);
      head.after.resize(keep);
      head.kinds.insert(head.kinds.end(), piece->kinds.begin() + skip, piece->kinds.end());
      head.after.insert(head.after.end(), piece->after.begin() + skip, piece->after.end());
      *piece = std::move(head);
      return true;
    }
  }, [&](uint32_t b, const PathPiece& from) {
    out.kinds.push_back(from.kinds[b - from.first]);
    out.after.push_back(from.after[b - from.first]);
  }, &report->fallbacks);
  // The positions as the decoder follows them (a Literal's as the block's
  // before it), and the cost.
  for (uint32_t b = 0, p = 0; b < count; ++b)
    p = out.after[b] = NextPosition(in, b, PieceBlock(in, out, b), p);
  out.cost = PathBits(in, count, [&](uint32_t b) { return PieceBlock(in, out, b); },
                      chunking.threads);
  return out;
}

BlockChoice ChunkedRefine(const PatchInput& in, PathPiece beamed,
                          const BeamSettings& settings, const ChunkSettings& chunking,
                          ChunkReport* report) {
  ChunkReport local;
  if (!report) report = &local;
  const uint32_t count = BlockCount(in.newSize, in.blockSize);
  BlockChoice out;
  out.blockSize = in.blockSize;
  out.cost = beamed.cost;
  // Blocks are added in order: their memory is taken as the pieces that
  // hold them go.
  out.blocks.reserve(count);
  auto fromBeam = [&] {
    out.blocks.clear();
    for (uint32_t b = 0; b < count; ++b) out.blocks.push_back(PieceBlock(in, beamed, b));
  };
  const std::vector<uint32_t> bound = RefineBounds(count, in.blockSize, chunking);
  const unsigned chunks = static_cast<unsigned>(bound.size() - 1);
  if (!settings.refineRadius || chunks <= 1) {
    fromBeam();
    return settings.refineRadius ? RefineBlocks(in, out, settings.refineRadius) : out;
  }
  auto firstOf = [&](unsigned i) { return i == 0 ? 0 : bound[i] - chunking.overlapBlocks; };
  // Each chunk refined from the beam's path a little before its start;
  // where two refined paths never meet, the whole is refined at once.
  std::vector<PathPiece> pieces(chunks);
  ParallelFor(chunks, chunking.threads, [&](size_t i) {
    pieces[i] = RefinePiece(in, beamed, firstOf(i), bound[i + 1], settings.refineRadius);
  });
  if (!SplicePieces(in, &pieces, bound, [](size_t, uint32_t, PathPiece*) { return false; },
                    [&](uint32_t b, const PathPiece& from) {
                      out.blocks.push_back(PieceBlock(in, from, b));
                    },
                    &report->fallbacks)) {
    ++report->fallbacks;
    std::vector<PathPiece>().swap(pieces);
    fromBeam();
    out = RefineBlocks(in, out, settings.refineRadius);
  }
  out.cost = out.blocks.size() != count
                 ? UINT64_MAX
                 : PathBits(in, count, [&](uint32_t b) { return out.blocks[b]; },
                            chunking.threads);
  return out;
}

BlockChoice ChunkedEncode(const PatchInput& in, const OldIndex& index,
                          const BeamSettings& settings, const ChunkSettings& chunking,
                          ChunkReport* report) {
  return ChunkedRefine(in, ChunkedBeam(in, index, settings, chunking, report), settings,
                       chunking, report);
}
