// The toolkit's containers: Array<T>, an indexed doubly linked chain with a
// forward cursor; PQueue<T> and PQueueOfPtr<T>, binary min-heaps laid over
// an Array (children of i at 2i+1 and 2i+2); FixedArrayElement<K,V>, a
// key/value pair ordered by its key.
#pragma once

#include <cstdint>

template <class T>
struct ArrayNode {
  T Data;             // the element, stored by value (a pointer for pointer arrays)
  ArrayNode* Prev;    // previous node, or null at the front
  ArrayNode* Next;    // next node, or null at the end
};

template <class T>
class Array {
 public:
  typedef ArrayNode<T> Node;

  Node* First;            // index 0, or null when empty
  Node* Last;             // index NodeCount-1, or null when empty
  Node* CursorNode;       // node most recently reached by Get, or null
  uint32_t CursorIndex;   // index of CursorNode
  uint32_t NodeCount;     // number of elements
  int OwnsNodes;          // TRUE: nodes are destroyed with the array; FALSE: a view of nodes owned elsewhere

  Array() : First(nullptr), Last(nullptr), CursorNode(nullptr), CursorIndex(0), NodeCount(0), OwnsNodes(1) {}
  explicit Array(int ownsNodes)
      : First(nullptr), Last(nullptr), CursorNode(nullptr), CursorIndex(0), NodeCount(0), OwnsNodes(ownsNodes) {}
  // A copy is a non-owning view of the same nodes: it reads them and destroys none.
  Array(const Array& other)
      : First(other.First), Last(other.Last), CursorNode(other.CursorNode), CursorIndex(other.CursorIndex),
        NodeCount(other.NodeCount), OwnsNodes(0) {}
  Array& operator=(const Array&) = delete;

  virtual ~Array() {
    if (!OwnsNodes) return;
    while (NodeCount) RemoveAt(0);
  }

  // Appends a copy of value; the cursor is not moved. Returns the argument.
  const T& Add(const T& value) {
    Node* node = new Node{value, Last, nullptr};
    if (Last) Last->Next = node; else First = node;
    Last = node;
    ++NodeCount;
    return value;
  }

  // Element at index. Out of range gives a shared default element (the
  // "null reference" of the containers' contract): callers test the index
  // against GetSize first, and the cursor is not touched.
  T& Get(uint32_t index) {
    if (index >= NodeCount) return Missing();
    if (CursorNode && index == CursorIndex + 1) {
      CursorNode = CursorNode->Next;
      CursorIndex = index;
      return CursorNode->Data;
    }
    CursorNode = NodeAt(index);
    CursorIndex = index;
    return CursorNode->Data;
  }

  // Removes the element at index (its destructor runs; a pointee is left
  // alone). The cursor is cleared first, also when index is out of range.
  int RemoveAt(uint32_t index) {
    CursorNode = nullptr;
    CursorIndex = 0;
    if (index >= NodeCount) return 0;
    Node* node = NodeAt(index);
    if (node->Prev) node->Prev->Next = node->Next; else First = node->Next;
    if (node->Next) node->Next->Prev = node->Prev; else Last = node->Prev;
    delete node;
    --NodeCount;
    return 1;
  }

  uint32_t GetSize() const { return NodeCount; }

  static T& Missing() {
    static T missing{};
    return missing;
  }

 protected:
  // Walks from the nearer end; the cursor is neither used nor changed.
  Node* NodeAt(uint32_t index) const {
    Node* node;
    if (index < NodeCount / 2) {
      node = First;
      for (uint32_t i = 0; i < index; ++i) node = node->Next;
    } else {
      node = Last;
      for (uint32_t i = NodeCount - 1; i > index; --i) node = node->Prev;
    }
    return node;
  }
};

// Heap operations shared by PQueue and PQueueOfPtr; Less decides the order.
template <class T, class Less>
class HeapOver : public Array<T> {
 public:
  T Popped;  // the most recently popped value; Pop returns a reference to it

  HeapOver() : Array<T>(1), Popped() {}

  // Heap insertion. A new element stays below an equal parent.
  const T& Push(const T& value) {
    this->Add(value);
    if (this->NodeCount == 1) return value;
    uint32_t i = this->NodeCount - 1;
    for (;;) {
      uint32_t p = (i - 1) / 2;
      T& child = this->Get(i);
      T& parent = this->Get(p);
      if (!Less()(child, parent)) break;
      T held = child;
      child = parent;
      parent = held;
      if (i == 1 || i == 2) break;
      i = p;
    }
    return value;
  }

  // Removes the smallest element into Popped and returns Popped. On an empty
  // queue nothing changes and Popped keeps its previous value.
  T& Pop() {
    if (this->NodeCount == 0) return Popped;
    Popped = this->Get(0);
    if (this->NodeCount == 1) {
      this->RemoveAt(0);
      return Popped;
    }
    T x = this->Get(this->NodeCount - 1);
    this->RemoveAt(this->NodeCount - 1);
    this->Get(SiftDown(0, x)) = x;
    return Popped;
  }

  // Removes the element at index from anywhere in the heap and restores heap
  // order: the last element takes the freed slot and moves up or down from
  // there. FALSE when index is out of range.
  int RemoveFromHeap(uint32_t index) {
    if (index >= this->NodeCount) return 0;
    if (index == this->NodeCount - 1) return this->RemoveAt(index);
    T x = this->Get(this->NodeCount - 1);
    this->RemoveAt(this->NodeCount - 1);
    uint32_t i = index;
    while (i > 0) {
      uint32_t p = (i - 1) / 2;
      if (!Less()(x, this->Get(p))) break;
      this->Get(i) = this->Get(p);
      i = p;
    }
    if (i == index) i = SiftDown(index, x);
    this->Get(i) = x;
    return 1;
  }

 private:
  // Moves the smaller children of the hole at i up while they are smaller
  // than x and returns the slot where x belongs.
  uint32_t SiftDown(uint32_t i, const T& x) {
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= this->NodeCount) {
        if (l < this->NodeCount && Less()(this->Get(l), x)) {
          this->Get(i) = this->Get(l);
          i = l;
        }
        return i;
      }
      uint32_t k = Less()(this->Get(r), this->Get(l)) ? r : l;  // ties go to the left child
      if (!Less()(this->Get(k), x)) return i;
      this->Get(i) = this->Get(k);
      i = k;
    }
  }
};

template <class T>
struct ValueLess {
  bool operator()(const T& a, const T& b) const { return a < b; }
};

template <class T>
struct PointeeLess {
  bool operator()(const T& a, const T& b) const { return *a < *b; }
};

// Min-heap of values compared with T's own less-than.
template <class T>
class PQueue : public HeapOver<T, ValueLess<T>> {};

// Min-heap of pointers compared through the pointed-to objects.
template <class T>
class PQueueOfPtr : public HeapOver<T, PointeeLess<T>> {};

template <class K, class V>
struct FixedArrayElement {
  K Key;
  V Value;
  bool operator<(const FixedArrayElement& other) const { return Key < other.Key; }
  bool operator>(const FixedArrayElement& other) const { return Key > other.Key; }
};
