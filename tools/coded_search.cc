// CodedFinalists, NarrowCodedFinalists and ChooseCodedBlocks: the search's
// choice against a few fixed block sizes, weighed as the coded writer codes.
#include "tools/coded_search.h"

#include <algorithm>
#include <mutex>

#include "common/coded_writer.h"
#include "tools/parallel.h"

namespace {

// The search's costs are estimates, so sizes a little apart from its
// choice often code shorter. Only those within kReach times the
// choice are tried, and none when Literal blocks hold more than half of
// NEW: there small blocks take long to search and gain nothing.
const uint16_t kCodedBlockSizes[] = {8, 16, 32};
const uint32_t kReach = 4;

// The least bytes of NEW coded as one piece when the beams' paths are
// weighed, and a multiple of every block size of the search's grid (so
// that each size's pieces hold the same bytes).
const uint32_t kPieceBytes = 4 << 20;
const uint32_t kPieceAlign = 3072;

// Paths whose coded bytes come within 1/kCloseShare of the least are
// weighed whole; the rest are dropped. On the measured pairs coding in
// pieces (each one's models start afresh) added about as many bytes to
// every size.
const uint64_t kCloseShare = 500;

// Returns true when Literal blocks hold more than half of NEW.
bool MostlyLiterals(const PatchInput& input, const BlockChoice& choice) {
  uint64_t literals = 0;
  for (const PatchBlock& block : choice.blocks)
    if (block.kind == kLiteral) literals += choice.blockSize;
  return literals * 2 > input.newSize;
}

// The most a finalist's table of arrivals takes where the exact program
// encodes it (two bits a state), so that small inputs take 16 MB at most.
const uint64_t kArrivalBytes = 10 << 20;

// Returns true when the exact program would encode `size` with a table of
// arrivals over kArrivalBytes.
bool OverArrivals(const PatchInput& input, uint32_t size) {
  PatchInput in = input;
  in.blockSize = static_cast<uint16_t>(size);
  return ExactFits(in) &&
         uint64_t{BlockCount(in.newSize, size)} * (in.oldSize + 1) / 4 > kArrivalBytes;
}

// Returns true when `size` is near enough `to` to be tried beside it.
bool Near(uint32_t size, uint32_t to) { return size * kReach >= to && size <= to * kReach; }

}  // namespace

// Sixteenths of a bit, near the coded prices in relinked executables: a
// Copy inside a run of Copies is nearly free (the run's length codes in a
// few bits), a Merge byte that differs costs its flag and a difference of
// a few bits; seeks pay their magnitude's direct bits. Tuned on whole
// module sizes: a Copy at 8 keeps json-20m's long runs apart (1.4 x its
// bytes), one at 3 or less ranks small sizes first and leaves 32 bytes
// out of the finalists (libcrypto 1.14 x); the others move sizes by 1-2 %.
BlockCosts CodedCosts() {
  BlockCosts c;
  c.copy = 5;
  c.merge = 24;
  c.mergeSame = 3;
  c.mergeDiffer = 130;
  c.literal = 40;
  c.literalByte = 112;
  c.seek = 64;
  c.seekPerBit = 20;
  return c;
}

uint64_t CodedBodyBytes(const PatchInput& input, const BlockChoice& choice,
                        uint8_t* flagShift) {
  PatchInput in = input;
  in.blockSize = choice.blockSize;
  return CodedBodyBytes(in, choice.blocks, flagShift);
}

uint64_t PiecewiseCodedBytes(const PatchInput& input, const PathPiece& path, Stretch piece) {
  const uint32_t first = piece.begin / input.blockSize;
  const uint32_t end = piece.end >= input.newSize ? BlockCount(input.newSize, input.blockSize)
                                                  : piece.end / input.blockSize;
  if (first >= end) return 0;
  std::vector<PatchBlock> blocks;
  blocks.reserve(end - first);
  for (uint32_t b = first; b < end; ++b) blocks.push_back(PieceBlock(input, path, b));
  PatchInput in = input;
  in.newData = input.newData + first * input.blockSize;
  in.newSize = static_cast<uint32_t>(
      std::min<uint64_t>(input.newSize, uint64_t{end} * input.blockSize) -
      first * input.blockSize);
  RangeEncoder coder(nullptr, 0, 0);
  ByteWriter literals(nullptr, 0);
  if (EncodeCodedPiece(in, first == 0 ? 0 : path.after[first - 1], blocks.data(),
                       static_cast<uint32_t>(blocks.size()), 0, &coder,
                       &literals) != kEncodeOk)
    return UINT64_MAX;
  return uint64_t{coder.Finish()} + literals.length();
}

std::vector<size_t> NarrowCodedFinalists(const PatchInput& input,
                                         const std::vector<uint32_t>& sizes,
                                         const std::vector<PathPiece>& beamed,
                                         uint32_t pieces, unsigned threads) {
  std::vector<Stretch> tiles;
  for (uint32_t t = 0; t < pieces; ++t) {
    auto bound = [&](uint32_t k) {
      return k == pieces ? input.newSize
                         : static_cast<uint32_t>(uint64_t{input.newSize} * k / pieces /
                                                 kPieceAlign * kPieceAlign);
    };
    tiles.push_back({bound(t), bound(t + 1)});
  }
  std::vector<uint64_t> bytes(sizes.size() * pieces, 0);
  ParallelFor(bytes.size(), threads, [&](size_t task) {
    const size_t k = task / pieces;
    PatchInput in = input;
    in.blockSize = static_cast<uint16_t>(sizes[k]);
    if (!beamed[k].kinds.empty())
      bytes[task] = PiecewiseCodedBytes(in, beamed[k], tiles[task % pieces]);
  });
  std::vector<uint64_t> total(sizes.size(), 0);
  for (size_t task = 0; task < bytes.size(); ++task)
    total[task / pieces] = bytes[task] == UINT64_MAX || total[task / pieces] == UINT64_MAX
                               ? UINT64_MAX
                               : total[task / pieces] + bytes[task];
  uint64_t least = UINT64_MAX;
  for (size_t k = 0; k < sizes.size(); ++k)
    if (!beamed[k].kinds.empty()) least = std::min(least, total[k]);
  // Paths the program did not beam, or that do not encode, stay (they were
  // not weighed); so do those close to the least.
  std::vector<size_t> kept;
  for (size_t k = 0; k < sizes.size(); ++k)
    if (beamed[k].kinds.empty() || total[k] == UINT64_MAX ||
        total[k] - least <= least / kCloseShare)
      kept.push_back(k);
  return kept;
}

std::vector<uint32_t> CodedFinalists(const PatchInput& input, const QuickRanking& ranked) {
  const uint32_t first = ranked.sizes[0];
  // Half of what the sampled bytes would cost as Literal blocks.
  const uint64_t halfLiterals = ranked.sampled * input.costs.literalByte / 2;
  std::vector<uint32_t> out;
  const bool between = first > kCodedBlockSizes[0] && first < kCodedBlockSizes[2];
  for (uint32_t size : kCodedBlockSizes) {
    if (size < input.newSize && Near(size, first) && ranked.costs[0] <= halfLiterals)
      out.push_back(size);
  }
  // A size between two tried ones, which stand for it, is not encoded.
  if (!(between && out.size() > 1) && std::find(out.begin(), out.end(), first) == out.end())
    out.insert(out.begin(), first);
  if (out.size() == 1 && ranked.sizes.size() > 1) out.push_back(ranked.sizes[1]);
  out.erase(std::remove_if(out.begin(), out.end(),
                           [&](uint32_t size) { return OverArrivals(input, size); }),
            out.end());
  for (size_t k = 0; k < ranked.sizes.size() && out.empty(); ++k)
    if (!OverArrivals(input, ranked.sizes[k])) out.push_back(ranked.sizes[k]);
  return out;
}

BlockChoice ChooseCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, BlockChoice found) {
  PatchInput in = input;
  in.blockSize = found.blockSize;
  uint64_t best = CodedBodyBytes(in, found.blocks);
  if (MostlyLiterals(input, found)) return found;
  SearchSettings fixed = settings;
  fixed.indexSpent = nullptr;
  fixed.progress = nullptr;
  const uint16_t searched = found.blockSize;
  std::vector<uint16_t> sizes;
  for (uint16_t size : kCodedBlockSizes) {
    if (size == searched || size >= input.newSize || !Near(size, searched)) continue;
    sizes.push_back(size);
  }
  // One phase for all sizes: each search's own phases would start over.
  auto report = [&](unsigned done) {
    if (settings.progress && !sizes.empty())
      settings.progress({"weighing sizes as coded", done, static_cast<unsigned>(sizes.size()), -1});
  };
  report(0);
  for (size_t k = 0; k < sizes.size(); ++k) {
    fixed.blockSize = sizes[k];
    BlockChoice other = SearchBlocks(input, index, fixed);
    in.blockSize = other.blockSize;
    uint64_t bytes = CodedBodyBytes(in, other.blocks);
    if (bytes < best) {
      best = bytes;
      found = std::move(other);
    }
    report(static_cast<unsigned>(k + 1));
  }
  return found;
}

BlockChoice SearchCodedBlocks(const PatchInput& input, const OldIndex& index,
                              const SearchSettings& settings, uint8_t* flagShift) {
  BlockChoice choice;
  if (settings.best) {
    SearchSettings kept = settings;  // the index is read after this search
    kept.indexSpent = nullptr;
    choice = SearchBlocks(input, index, kept);
    if (settings.blockSize == 0) choice = ChooseCodedBlocks(input, index, kept, std::move(choice));
    if (settings.progress) settings.progress({"encoding the default choice", 0, 1, -1});
  }
  // The default mode's finalists are chosen and kept by their coded bytes.
  // With --best it runs too: the wider search weighs the costs' estimates,
  // not the coder's prices, and the default's choice can code shorter.
  SearchSettings coded = settings;
  coded.best = false;
  // Refining the coded search's beam paths saved 0 to 0.09 % of the module
  // on the measured pairs (typescript 25 bytes, exe-35m 512) for 2 to 10 %
  // of the diff's time: the coder's prices are not the costs it weighs.
  coded.refine = false;
  if (settings.best) coded.progress = nullptr;
  coded.finalists = [&](const QuickRanking& quick) { return CodedFinalists(input, quick); };
  std::mutex shiftLock;
  std::vector<uint8_t> shifts(1u << 16, 0);  // by block size
  coded.measure = [&](const BlockChoice& c) {
    uint8_t shift = 0;
    const uint64_t bytes = CodedBodyBytes(input, c, &shift);
    std::lock_guard<std::mutex> hold(shiftLock);
    shifts[c.blockSize] = shift;
    return bytes;
  };
  coded.narrow = [&](const std::vector<uint32_t>& sizes,
                     const std::vector<PathPiece>& beamed) {
    // NEW in pieces of whole blocks at every size, coded side by side.
    const uint32_t pieces = std::max<uint32_t>(
        1, std::min<uint32_t>(2 * settings.threads, input.newSize / kPieceBytes));
    return NarrowCodedFinalists(input, sizes, beamed, pieces, settings.threads);
  };
  BlockChoice other = SearchBlocks(input, index, coded);
  *flagShift = shifts[other.blockSize];
  if (!settings.best) return other;
  uint8_t otherShift = 0;
  if (CodedBodyBytes(input, other, &otherShift) < CodedBodyBytes(input, choice, flagShift)) {
    *flagShift = otherShift;
    return other;
  }
  return choice;
}
