#include <gtest/gtest.h>

#include <utility>

#include "platform/system/graphic.h"

using namespace picvert;

namespace {

// Counts what happens to its holders: handle releases, then destructions.
struct Ledger {
  int Freed = 0;
  int Destroyed = 0;
};
Ledger ledger;

class TCountedImage : public TSharedImage {
public:
  ~TCountedImage() override { ++ledger.Destroyed; }

protected:
  void FreeHandle() override {
    EXPECT_EQ(ledger.Freed, ledger.Destroyed) << "the handles go before the holder";
    ++ledger.Freed;
  }
};

TEST(SharedRef, CountsEveryReferenceAndFreesWithTheLast) {
  ledger = {};
  {
    TSharedRef<TCountedImage> a = MakeSharedImage<TCountedImage>();
    EXPECT_EQ(a->ReferenceCount(), 1);
    TSharedRef<TCountedImage> b = a;
    EXPECT_EQ(a->ReferenceCount(), 2);
    b = b;  // assigning a holder to its own reference keeps it
    EXPECT_EQ(a->ReferenceCount(), 2);
    a = b;
    EXPECT_EQ(a->ReferenceCount(), 2);
    TSharedRef<TCountedImage> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(c->ReferenceCount(), 2);
    a = MakeSharedImage<TCountedImage>();  // another holder: the first keeps c's reference
    EXPECT_EQ(c->ReferenceCount(), 1);
    EXPECT_EQ(ledger.Destroyed, 0);
    c.Reset();
    EXPECT_EQ(ledger.Freed, 1);
    EXPECT_EQ(ledger.Destroyed, 1);
  }
  EXPECT_EQ(ledger.Freed, 2);
  EXPECT_EQ(ledger.Destroyed, 2);
}

}  // namespace
