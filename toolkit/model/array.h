// The toolkit's containers: Array<T>, an indexed doubly linked chain with a
// forward cursor; PQueue<T> and PQueueOfPtr<T>, binary min-heaps laid over
// an Array (children of i at 2i+1 and 2i+2), large ones comparing keys kept
// beside the chain where HeapKey gives them; FixedArrayElement<K,V>, a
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
        NodeCount(other.NodeCount), OwnsNodes(0) {
    SharedNodes = 1;
    other.SharedNodes = 1;
  }
  Array& operator=(const Array&) = delete;

  virtual ~Array() {
    if (OwnsNodes)
      while (NodeCount) RemoveAt(0);
    delete[] Slots;
  }

  // Appends a copy of value; the cursor is not moved. Returns the argument.
  const T& Add(const T& value) {
    ++Changes;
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
    ++Changes;  // the caller may write through the reference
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
    ++Changes;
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
  // Counts the calls that can change what the array holds (Add, RemoveAt
  // and Get, whose reference can be written through), so that what is
  // derived from the contents (a heap's entries) knows when it is stale.
  // Writes made directly into the nodes, or through another array viewing
  // them, are not counted; SharedNodes marks both sides of a copy.
  mutable int SharedNodes = 0;
  uint64_t Changes = 0;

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

// How a heap compares without reaching the elements: a specialisation for
// an element type and its Less gives Cached = true and Of(x), an unsigned
// key with Of(a) < Of(b) exactly when Less()(a, b), so that equal keys are
// ties as well. The specialisation must be seen wherever the heap is used,
// so it belongs next to the element type. Without one the heap compares the
// elements themselves.
template <class T, class Less>
struct HeapKey {
  static const bool Cached = false;
};

// Heap operations shared by PQueue and PQueueOfPtr; Less decides the order.
//
// A large heap with a HeapKey also keeps, for every index i, the key of the
// element there (in an array of keys alone, small enough to stay in cache)
// and an entry with a copy of the element and the node of that index, so
// that Push and Pop decide within the key array instead of reaching slot,
// node and element at every level, and only write the nodes they change;
// the moves and the storage order are exactly those of comparing the
// elements. The entries are valid while no Add, RemoveAt or
// Get other than the heap's own came in between (the array's change count
// tells). Stale entries are not used, and they are made again only after a
// number of heap operations proportional to the size, so that a caller
// interleaving Get and Pop pays the O(n) rebuild once per n/8 operations at
// most.
//
// A key is taken when the element enters the heap or when the entries are
// made. An element whose tag is changed in place while it sits in the heap
// breaks the heap order in any case; while the entries are valid the pops
// then follow the tag it had when its key was taken.
template <class T, class Less>
class HeapOver : public Array<T> {
  typedef HeapKey<T, Less> Key;

 public:
  typedef typename Array<T>::Node Node;
  T Popped;  // the most recently popped value; Pop returns a reference to it

  HeapOver() : Array<T>(1), Popped() {}
  // A view of the same nodes, as Array's copy is. Neither side keeps entries
  // from now on: each could write the nodes without the other counting it.
  HeapOver(const HeapOver& other) : Array<T>(other), Popped(other.Popped) {}
  ~HeapOver() override { delete Table; }

  // Heap insertion. A new element stays below an equal parent.
  const T& Push(const T& value) {
    if constexpr (Key::Cached) {
      if (UseEntries() && RoomForEntry()) return PushKeyed(value);
    }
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
    if constexpr (Key::Cached) {
      if (UseEntries()) return PopKeyed();
    }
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
  // there. FALSE when index is out of range. It compares the elements and
  // leaves the entries stale.
  int RemoveFromHeap(uint32_t index) {
    if constexpr (Key::Cached) {
      if (Table) ++Table->Uncached;
    }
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
  // What the heap keeps for one index besides its key.
  struct Entry {
    T Value;   // the element at the index
    Node* At;  // the node of the index
  };

  // The entries and what tells whether they are true. Allocated with the
  // first entries, so that a heap that never grows large (most groups of
  // an object) carries one null pointer and nothing more.
  struct EntryTable {
    uint32_t* Keys = nullptr;  // Keys[i]: HeapKey of the element at index i, while valid
    Entry* Entries = nullptr;  // Entries[i] for index i, while valid
    uint32_t Capacity = 0;     // keys and entries allocated
    uint64_t Changes = 0;      // the array's change count when the entries were last true
    int Valid = 0;             // FALSE: given up, or found stale
    uint32_t Uncached = 0;     // heap operations done without entries since they were last made
    ~EntryTable() {
      delete[] Keys;
      delete[] Entries;
    }
  };

  // Entries are kept from this size on.
  static const uint32_t KeyedSize = 32;

  EntryTable* Table = nullptr;

  // TRUE when this operation can use the entries: they are still true, or
  // the heap is large enough and has done enough operations without them
  // that making them again now is paid for. The first entries are made as
  // soon as the heap is large enough: the operations that filled it pay.
  bool UseEntries() {
    EntryTable* table = Table;
    if (table) {
      if (table->Valid && table->Changes == this->Changes && !this->SharedNodes) return true;
      table->Valid = 0;
      if (++table->Uncached < this->NodeCount / 8) return false;
    }
    if (this->NodeCount < KeyedSize || this->SharedNodes) return false;
    if (!table && !(table = Table = new (std::nothrow) EntryTable())) return false;
    table->Uncached = 0;
    if (!ReserveEntries(this->NodeCount + 1)) return false;
    uint32_t* keys = table->Keys;
    Entry* entries = table->Entries;
    uint32_t i = 0;
    for (Node* node = this->First; node && i < this->NodeCount; node = node->Next, ++i) {
      keys[i] = Key::Of(node->Data);
      entries[i] = Entry{node->Data, node};
    }
    table->Valid = (i == this->NodeCount);
    table->Changes = this->Changes;
    return table->Valid != 0;
  }

  // Room for count entries, keeping the valid ones.
  bool ReserveEntries(uint32_t count) {
    EntryTable* table = Table;
    if (count <= table->Capacity) return true;
    uint64_t capacity = table->Capacity ? table->Capacity : 64;
    while (capacity < count) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    uint32_t* keys = new (std::nothrow) uint32_t[capacity];
    Entry* entries = keys ? new (std::nothrow) Entry[capacity] : nullptr;
    if (!entries) {
      delete[] keys;
      return false;
    }
    const uint32_t kept = table->Valid ? this->NodeCount : 0;
    for (uint32_t i = 0; i < kept; ++i) {
      keys[i] = table->Keys[i];
      entries[i] = table->Entries[i];
    }
    delete[] table->Keys;
    delete[] table->Entries;
    table->Keys = keys;
    table->Entries = entries;
    table->Capacity = static_cast<uint32_t>(capacity);
    return true;
  }

  // Room for one more entry; without it the entries are given up.
  bool RoomForEntry() {
    if (this->NodeCount < Table->Capacity || ReserveEntries(this->NodeCount + 1)) return true;
    Table->Valid = 0;
    return false;
  }

  // Push with the entries: the moves the element comparisons make, parents
  // shifted down along the path and the value written where it stops. The
  // cursor ends on the last parent compared, as the walk through Get leaves
  // it.
  const T& PushKeyed(const T& value) {
    const uint32_t key = Key::Of(value);
    this->Add(value);
    uint32_t* keys = Table->Keys;
    Entry* entries = Table->Entries;
    uint32_t i = this->NodeCount - 1;
    entries[i].At = this->Last;
    if (i > 0) {
      uint32_t p;
      for (;;) {
        p = (i - 1) / 2;
        if (!(key < keys[p])) break;
        entries[i].At->Data = entries[p].Value;
        keys[i] = keys[p];
        entries[i].Value = entries[p].Value;
        i = p;
        if (i == 0) break;  // at the root
      }
      entries[i].At->Data = value;
      this->CursorNode = entries[p].At;
      this->CursorIndex = p;
    }
    keys[i] = key;
    entries[i].Value = value;
    Table->Changes = this->Changes;
    return value;
  }

  // Pop with the entries (the heap is not empty). The last element moves
  // into the hole at the root and sinks as SiftDown would take it, the
  // nodes written from the entries and never read. The cursor ends where
  // it settled, or cleared when the heap became empty.
  T& PopKeyed() {
    uint32_t* keys = Table->Keys;
    Entry* entries = Table->Entries;
    Popped = entries[0].Value;
    if (this->NodeCount == 1) {
      this->RemoveAt(0);
      Table->Changes = this->Changes;
      return Popped;
    }
    const uint32_t last = this->NodeCount - 1;
    const T x = entries[last].Value;
    const uint32_t key = keys[last];
    this->RemoveAt(last);
    const uint32_t count = last;
    uint32_t i = 0;
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2, c;
      if (r < count) {
        c = l + (keys[r] < keys[l]);  // ties go to the left child; no branch on a coin toss
      } else if (l < count) {
        c = l;
      } else {
        break;
      }
      if (!(keys[c] < key)) break;
      entries[i].At->Data = entries[c].Value;
      keys[i] = keys[c];
      entries[i].Value = entries[c].Value;
      i = c;
    }
    entries[i].At->Data = x;
    keys[i] = key;
    entries[i].Value = x;
    this->CursorNode = entries[i].At;
    this->CursorIndex = i;
    Table->Changes = this->Changes;
    return Popped;
  }

  // Moves the smaller children of the hole at i up while they are smaller
  // than x and returns the slot where x belongs. The nodes are reached
  // directly; the caller's Get of the returned slot sets the cursor as a
  // walk through Get would have left it.
  uint32_t SiftDown(uint32_t i, const T& x) {
    Node* hole = this->NodeAt(i);
    for (;;) {
      uint32_t l = 2 * i + 1, r = 2 * i + 2;
      if (r >= this->NodeCount) {
        if (l < this->NodeCount) {
          Node* left = this->NodeAt(l);
          if (Less()(left->Data, x)) {
            hole->Data = left->Data;
            i = l;
          }
        }
        return i;
      }
      Node* left = this->NodeAt(l);
      Node* right = this->NodeAt(r);
      bool takeRight = Less()(right->Data, left->Data);  // ties go to the left child
      Node* child = takeRight ? right : left;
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
