// What the tests over the fake platform share: a fresh fake for each test,
// the failures a sweep injects, and the check that nothing stayed open.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake/fake_control.h"
#include "tests/support.h"

using FileSet = std::map<std::string, Bytes>;

// Starts every test with an empty fake platform.
class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
};

// One failure to inject: the `nth` call of a kind, once or from then on
// (a full disk, memory used up), reported at once or at the flush.
struct Injection {
  fake::Op op;
  uint32_t nth;
  bool lasting;
  bool deferred;

  void Arm() const {
    fake::DeferWriteErrors(deferred);
    fake::FailAt(op, nth, lasting);
  }
  std::string Describe() const {
    return std::string(fake::OpName(op)) + " #" + std::to_string(nth) +
           (lasting ? " and later" : "") + (deferred ? ", at the flush" : "");
  }
};

// Returns a failure at every call of every kind that `run` makes when
// nothing fails: `count(op)` calls of each, once and lasting, writes also
// reported late.
template <typename Count>
std::vector<Injection> EveryFailure(Count count) {
  std::vector<Injection> all;
  for (int k = 0; k < fake::kOpCount; ++k) {
    fake::Op op = static_cast<fake::Op>(k);
    for (uint32_t n = 1; n <= count(op); ++n) {
      for (bool lasting : {false, true}) {
        all.push_back({op, n, lasting, false});
        if (op == fake::kWrite) all.push_back({op, n, lasting, true});
      }
    }
  }
  return all;
}

// Stores every file of the fake platform with its contents.
inline FileSet AllFiles() {
  FileSet files;
  for (const std::string& name : fake::List()) files[name] = fake::Contents(name);
  return files;
}

inline void PutFiles(const FileSet& files) {
  for (const auto& file : files) fake::PutFile(file.first, file.second);
}

// Checks that every stream, search and block of memory was given back.
inline void ExpectAllReleased() {
  EXPECT_EQ(fake::OpenFiles(), 0u) << "streams left open";
  EXPECT_EQ(fake::OpenSearches(), 0u) << "searches left open";
  EXPECT_EQ(fake::LiveBlocks(), 0u) << "memory blocks not freed";
}

// Returns a short description of a file's contents: its size and CRC-32,
// and the text itself when it is short.
inline std::string Describe(const Bytes& data) {
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", Crc(data));
  std::string text(data.begin(), data.end());
  bool shown = data.size() <= 48 &&
               text.find_first_of(std::string("\0\r\n", 3)) == std::string::npos;
  return std::to_string(data.size()) + " bytes, CRC " + crc +
         (shown ? " \"" + text + "\"" : "");
}

// Describes every file of a set, for a readable comparison.
inline std::map<std::string, std::string> Describe(const FileSet& files) {
  std::map<std::string, std::string> described;
  for (const auto& file : files) described[file.first] = Describe(file.second);
  return described;
}
