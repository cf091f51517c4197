// The toolkit's containers: Array<T>, an indexed doubly linked chain with a
// forward cursor; PQueue<T> and PQueueOfPtr<T>, binary min-heaps laid over
// an Array (children of i at 2i+1 and 2i+2); FixedArrayElement<K,V>, a
// key/value pair ordered by its key.
#pragma once

#include <cstdint>
#include <new>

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
    if (OwnsNodes)
      while (NodeCount) RemoveAt(0);
    delete[] Slots;
  }

  // Appends a copy of value; the cursor is not moved. Returns the argument.
  const T& Add(const T& value) {
    Node* node = new Node{value, Last, nullptr};
    if (Last) Last->Next = node; else First = node;
    Last = node;
    ++NodeCount;
    AppendSlot(node);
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
    // The slot table follows removals at either end (queues, heap pops);
    // a removal from the middle makes the next lookup rebuild it.
    if (SlotsValid) {
      if (index == 0) ++SlotBase;
      else if (index != NodeCount - 1) SlotsValid = 0;
    }
    --NodeCount;
    if (NodeCount == 0) SlotBase = 0;
    return 1;
  }

  uint32_t GetSize() const { return NodeCount; }

  static T& Missing() {
    static T missing{};
    return missing;
  }

 protected:
  // The node at index (below NodeCount); the cursor is neither used nor
  // changed. The ends are at hand; other indexes come from the slot table,
  // which is rebuilt from the chain when a removal from the middle (or a
  // copy) left it stale, and the walk from the nearer end remains for an
  // array that could not get a table.
  Node* NodeAt(uint32_t index) {
    if (index == 0) return First;
    if (index == NodeCount - 1) return Last;
    if (SlotsValid || RebuildSlots()) return Slots[SlotBase + index];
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

 private:
  // Index-to-node table: Slots[SlotBase + i] is the node at index i while
  // SlotsValid. It only speeds up lookups; the chain stays the data.
  Node** Slots = nullptr;
  uint32_t SlotCapacity = 0;
  uint32_t SlotBase = 0;
  int SlotsValid = 0;

  // Room for count slots from SlotBase on, keeping the keep slots there:
  // compacts to the front when the table is at most half used, else grows.
  bool ReserveSlots(uint32_t count, uint32_t keep) {
    if (static_cast<uint64_t>(SlotBase) + count <= SlotCapacity) return true;
    if (count <= SlotCapacity / 2) {
      for (uint32_t i = 0; i < keep; ++i) Slots[i] = Slots[SlotBase + i];
      SlotBase = 0;
      return true;
    }
    uint64_t capacity = SlotCapacity ? SlotCapacity : 8;
    while (capacity < 2ull * count) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    Node** slots = new (std::nothrow) Node*[capacity];
    if (!slots) return false;
    for (uint32_t i = 0; i < keep; ++i) slots[i] = Slots[SlotBase + i];
    delete[] Slots;
    Slots = slots;
    SlotCapacity = static_cast<uint32_t>(capacity);
    SlotBase = 0;
    return true;
  }

  void AppendSlot(Node* node) {
    if (NodeCount == 1) {
      SlotBase = 0;
      SlotsValid = 1;
    }
    if (!SlotsValid) return;
    if (SlotBase + NodeCount > SlotCapacity && !ReserveSlots(NodeCount, NodeCount - 1)) {
      SlotsValid = 0;
      return;
    }
    Slots[SlotBase + NodeCount - 1] = node;
  }

  bool RebuildSlots() {
    SlotBase = 0;
    if (!ReserveSlots(NodeCount, 0)) return false;
    uint32_t i = 0;
    for (Node* node = First; node && i < NodeCount; node = node->Next) Slots[i++] = node;
    SlotsValid = (i == NodeCount);
    return SlotsValid != 0;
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
  // than x and returns the slot where x belongs. The nodes are reached
  // directly; the caller's Get of the returned slot sets the cursor as a
  // walk through Get would have left it.
  uint32_t SiftDown(uint32_t i, const T& x) {
    typename Array<T>::Node* hole = this->NodeAt(i);
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= this->NodeCount) {
        if (l < this->NodeCount) {
          typename Array<T>::Node* left = this->NodeAt(l);
          if (Less()(left->Data, x)) {
            hole->Data = left->Data;
            i = l;
          }
        }
        return i;
      }
      typename Array<T>::Node* left = this->NodeAt(l);
      typename Array<T>::Node* right = this->NodeAt(r);
      bool takeRight = Less()(right->Data, left->Data);  // ties go to the left child
      typename Array<T>::Node* child = takeRight ? right : left;
      if (!Less()(child->Data, x)) return i;
      hole->Data = child->Data;
      hole = child;
      i = takeRight ? r : l;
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
