// Array (indexed chain with a forward cursor) and FixedArrayElement.
#include <dimsekit/model/array.h>

#include <gtest/gtest.h>

#include <memory>

namespace dimsekit {

namespace {

Array<int>* MakeArray(std::initializer_list<int> values) {
  Array<int>* array = new Array<int>();
  for (int v : values) array->Add(v);
  return array;
}

// Counts destructor runs, to see which operations destroy held values.
struct Counted {
  static int Destroyed;
  int Value = 0;
  ~Counted() { ++Destroyed; }
};
int Counted::Destroyed = 0;

TEST(ArrayTest, ForwardWalkStepsTheCursorAndOutOfRangeLeavesItAlone) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12}));
  EXPECT_EQ(nullptr, array->CursorNode);
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(array->First, array->CursorNode);
  EXPECT_EQ(11, array->Get(1));
  EXPECT_EQ(1u, array->CursorIndex);
  EXPECT_EQ(12, array->Get(2));
  EXPECT_EQ(array->Last, array->CursorNode);
  EXPECT_EQ(2u, array->CursorIndex);

  EXPECT_EQ(&Array<int>::Missing(), &array->Get(5));
  EXPECT_EQ(&Array<int>::Missing(), &array->Get(3));
  EXPECT_EQ(array->Last, array->CursorNode);
  EXPECT_EQ(2u, array->CursorIndex);
}

TEST(ArrayTest, OnlyTheNextIndexIsServedFromTheCursor) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12, 13}));
  // A cursor that claims node 0 is index 1: the next index steps from it...
  array->CursorNode = array->First;
  array->CursorIndex = 1;
  EXPECT_EQ(11, array->Get(2));
  // ...while the same index again, or any other, walks from an end.
  array->CursorNode = array->First;
  array->CursorIndex = 2;
  EXPECT_EQ(12, array->Get(2));
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(13, array->Get(3));
}

TEST(ArrayTest, RemoveAtClearsTheCursorAlsoWhenOutOfRange) {
  std::unique_ptr<Array<int>> array(MakeArray({10, 11, 12}));
  array->Get(1);
  EXPECT_FALSE(array->RemoveAt(3));
  EXPECT_EQ(nullptr, array->CursorNode);
  EXPECT_EQ(0u, array->CursorIndex);
  EXPECT_EQ(3u, array->GetSize());

  array->Get(2);
  EXPECT_TRUE(array->RemoveAt(1));
  EXPECT_EQ(nullptr, array->CursorNode);
  ASSERT_EQ(2u, array->GetSize());
  EXPECT_EQ(10, array->Get(0));
  EXPECT_EQ(12, array->Get(1));
  EXPECT_EQ(array->First->Next, array->Last);
  EXPECT_EQ(array->Last->Prev, array->First);
}

TEST(ArrayTest, RemovingTheOnlyElementEmptiesTheChain) {
  std::unique_ptr<Array<int>> array(MakeArray({7}));
  EXPECT_TRUE(array->RemoveAt(0));
  EXPECT_EQ(nullptr, array->First);
  EXPECT_EQ(nullptr, array->Last);
  EXPECT_EQ(0u, array->GetSize());
  EXPECT_FALSE(array->RemoveAt(0));
}

TEST(ArrayTest, RemoveAtAndDestructionRunTheValueDestructor) {
  Counted::Destroyed = 0;
  {
    Array<Counted> array;
    array.Add(Counted());
    array.Add(Counted());
    array.Add(Counted());
    Counted::Destroyed = 0;  // the temporaries passed to Add
    array.RemoveAt(1);
    EXPECT_EQ(1, Counted::Destroyed);
  }
  EXPECT_EQ(3, Counted::Destroyed);  // two held values, and Missing() was never made
}

TEST(ArrayTest, PointerArraysNeverDeleteThePointees) {
  // The sanitizer and valgrind runs turn a wrong delete here into a failure.
  int a = 1, b = 2;
  {
    Array<int*> owning;
    owning.Add(&a);
    owning.Add(&b);
  }
  auto heapValue = std::make_unique<int>(3);
  {
    Array<int*> view(0);
    view.Add(heapValue.get());  // a non-owning array leaks its node by contract; remove it by hand
    view.RemoveAt(0);
  }
  EXPECT_EQ(3, *heapValue);
}

TEST(ArrayTest, CopyIsANonOwningViewOfTheSameNodes) {
  std::unique_ptr<Array<int>> array(MakeArray({1, 2, 3}));
  {
    Array<int> view(*array);
    EXPECT_FALSE(view.OwnsNodes);
    EXPECT_EQ(array->First, view.First);
    EXPECT_EQ(array->Last, view.Last);
    EXPECT_EQ(3u, view.GetSize());
    view.Get(1) = 20;  // same node: the original sees it
  }
  // The view's destruction freed nothing: the original is intact.
  ASSERT_EQ(3u, array->GetSize());
  EXPECT_EQ(1, array->Get(0));
  EXPECT_EQ(20, array->Get(1));
  EXPECT_EQ(3, array->Get(2));
}

TEST(FixedArrayElementTest, ComparesTheKeyOnly) {
  FixedArrayElement<unsigned int, int> low{0x00080016u, 99}, high{0x80000000u, 1};
  EXPECT_TRUE(low < high);
  EXPECT_FALSE(high < low);
  EXPECT_TRUE(high > low);
  FixedArrayElement<unsigned int, int> sameKey{0x00080016u, -5};
  EXPECT_FALSE(low < sameKey);
  EXPECT_FALSE(sameKey < low);
}

}  // namespace

}  // namespace dimsekit
