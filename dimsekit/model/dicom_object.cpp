// DICOMObject: the elements of a command set, data set or sequence item,
// kept as one tag-ordered heap per group (Groups, in order of creation) while
// it is built, and drained group by group through the object's own group heap
// while it is popped. Lengths are accounted for as the implicit-VR encoding
// counts them, so the generated (gggg,0000) value is known without a walk.
#include <dimsekit/model/dicom_object.h>

#include <new>

#include <dimsekit/model/little_endian.h>

namespace dimsekit {

namespace {
const uint32_t UndefinedLength = 0xFFFFFFFFu;
const uint32_t ElementHeaderBytes = 8;        // tag 4, length 4 (implicit VR)
const uint32_t GroupLengthElementBytes = 12;  // header 8, UL value 4
const uint32_t SequenceBytes = 16;            // once per sequence holding items
const uint32_t ItemBytes = 16;                // per item: item header 8, delimiter 8
}  // namespace

uint32_t AccountedLength(const VR* vr) {
  uint32_t size = vr->Length + (vr->Length & 1) + ElementHeaderBytes;
  if (!vr->SequenceItems) return size;
  size += SequenceBytes;
  for (uint32_t i = 0; i < vr->SequenceItems->GetSize(); ++i) {
    DICOMObject* item = vr->SequenceItems->Get(i);
    if (item) size += static_cast<uint32_t>(item->Length) + ItemBytes;
  }
  return size;
}

VRGroupPQueue::VRGroupPQueue(uint16_t group) : Group(group), Length(0) {}

VRGroupPQueue::~VRGroupPQueue() {}

DICOMObject::DICOMObject()
    : CurrentGroup(nullptr), LastGroup(nullptr), LastElement(nullptr), Length(0), InPopCycle(0), Groups(0) {}

DICOMObject::~DICOMObject() {
  while (VR* vr = DICOMObject::Pop()) delete vr;
  DropGroupTable();
}

DICOMCommandObject::~DICOMCommandObject() {}

DICOMDataObject::~DICOMDataObject() {}

void DICOMObject::AddLength(VRGroupPQueue* group, int64_t delta) {
  if (group) group->Length = static_cast<uint32_t>(group->Length + delta);
  Length = static_cast<int32_t>(static_cast<uint32_t>(Length + delta));
}

void DICOMObject::DropGroupTable() {
  delete[] GroupTable;
  GroupTable = nullptr;
  GroupTableSize = 0;
  GroupTableCount = 0;
}

static uint32_t GroupSlot(uint16_t group, uint32_t size) { return (group * 40503u) & (size - 1); }

bool DICOMObject::InsertIntoGroupTable(VRGroupPQueue* group) {
  if (2 * (GroupTableCount + 1) > GroupTableSize) {
    uint32_t size = GroupTableSize ? 2 * GroupTableSize : 64;
    while (size < 2 * (GroupTableCount + 1)) size *= 2;
    VRGroupPQueue** table = new (std::nothrow) VRGroupPQueue*[size]();
    if (!table) return false;
    for (uint32_t i = 0; i < GroupTableSize; ++i) {
      if (!GroupTable[i]) continue;
      uint32_t slot = GroupSlot(GroupTable[i]->Group, size);
      while (table[slot]) slot = (slot + 1) & (size - 1);
      table[slot] = GroupTable[i];
    }
    delete[] GroupTable;
    GroupTable = table;
    GroupTableSize = size;
  }
  uint32_t slot = GroupSlot(group->Group, GroupTableSize);
  while (GroupTable[slot]) slot = (slot + 1) & (GroupTableSize - 1);
  GroupTable[slot] = group;
  ++GroupTableCount;
  return true;
}

// The first group of Groups with that number. Group numbers are unique in
// Groups, so the table gives the same group the walk would.
VRGroupPQueue* DICOMObject::FindGroup(uint16_t group) {
  const uint32_t count = Groups.GetSize();
  if (count > GroupTableThreshold) {
    if (GroupTableCount != count) {
      DropGroupTable();
      bool built = true;
      for (uint32_t i = 0; i < count && built; ++i) built = InsertIntoGroupTable(Groups.Get(i));
      if (!built) DropGroupTable();
    }
    if (GroupTable) {
      for (uint32_t slot = GroupSlot(group, GroupTableSize);; slot = (slot + 1) & (GroupTableSize - 1)) {
        if (!GroupTable[slot]) return nullptr;
        if (GroupTable[slot]->Group == group) return GroupTable[slot];
      }
    }
  }
  for (uint32_t i = 0; i < count; ++i)
    if (Groups.Get(i)->Group == group) return Groups.Get(i);
  return nullptr;
}

int DICOMObject::Push(DICOMObject* item) {
  if (InPopCycle || !item || item == this || !LastElement || !LastGroup) return 0;
  if (!LastElement->SequenceItems) {
    LastElement->SequenceItems = new (std::nothrow) Array<DICOMObject*>();
    if (!LastElement->SequenceItems) return 0;
    AddLength(LastGroup, SequenceBytes);
  }
  LastElement->SequenceItems->Add(item);
  AddLength(LastGroup, static_cast<uint32_t>(item->Length) + ItemBytes);
  return 1;
}

int DICOMObject::Push(VR* vr) {
  if (InPopCycle || !vr) return 0;
  if (vr->Length == UndefinedLength) vr->Length = 0;
  // Group lengths are never stored: Pop generates them from the accounting.
  if (vr->Element == 0) {
    delete vr;
    return 1;
  }
  VRGroupPQueue* group = (LastGroup && LastGroup->Group == vr->Group) ? LastGroup : FindGroup(vr->Group);
  if (!group) {
    group = new (std::nothrow) VRGroupPQueue(vr->Group);
    if (!group) return 0;
    AddLength(nullptr, GroupLengthElementBytes);
    Groups.Add(group);
    if (GroupTable && (GroupTableCount + 1 != Groups.GetSize() || !InsertIntoGroupTable(group))) DropGroupTable();
  }
  LastGroup = group;
  LastElement = vr;
  // An element that already carries items (one re-pushed after a Pop) brings
  // their share along, so popping and re-pushing keeps every length.
  AddLength(group, AccountedLength(vr));
  group->Push(vr);
  return 1;
}

int DICOMObject::StartPopCycle() {
  CurrentGroup = nullptr;
  if (Groups.GetSize() == 0) return 0;
  for (uint32_t i = 0; i < Groups.GetSize(); ++i) PQueueOfPtr<VRGroupPQueue*>::Push(Groups.Get(i));
  while (Groups.GetSize()) Groups.RemoveAt(0);
  DropGroupTable();
  InPopCycle = 1;
  return 1;
}

VR* DICOMObject::Pop() {
  if (!InPopCycle && !StartPopCycle()) return nullptr;
  for (;;) {
    if (!CurrentGroup) {
      if (NodeCount == 0) {
        // Empty: back in building state. The length is exactly 0 here when
        // the accounting held; setting it keeps a refilled object true anyway.
        InPopCycle = 0;
        LastGroup = nullptr;
        LastElement = nullptr;
        Length = 0;
        return nullptr;
      }
      CurrentGroup = PQueueOfPtr<VRGroupPQueue*>::Pop();
      AddLength(nullptr, -static_cast<int64_t>(GroupLengthElementBytes));
      VR* groupLength = new (std::nothrow) VR(CurrentGroup->Group, 0, 4, 1);
      if (groupLength && groupLength->Data) {
        StoreLittleEndian(groupLength->Data, CurrentGroup->Length, 4);
        groupLength->TypeCode = TypeUL;
        return groupLength;
      }
      delete groupLength;  // out of memory: the group's elements still follow
    }
    if (CurrentGroup->GetSize()) {
      VR* vr = CurrentGroup->Pop();
      AddLength(CurrentGroup, -static_cast<int64_t>(AccountedLength(vr)));
      return vr;
    }
    delete CurrentGroup;
    CurrentGroup = nullptr;
  }
}

int DICOMObject::Reset() {
  while (VR* vr = Pop()) delete vr;
  LastGroup = nullptr;
  LastElement = nullptr;
  return 1;
}

VR* DICOMObject::GetVR(uint16_t group, uint16_t element) {
  VRGroupPQueue* found = FindGroup(group);
  if (!found) return nullptr;
  for (uint32_t i = 0; i < found->GetSize(); ++i) {
    VR* vr = found->Get(i);
    if (vr && vr->Element == element) return vr;
  }
  return nullptr;
}

int DICOMObject::DeleteVR(VR* tag) {
  if (!tag || InPopCycle) return 0;
  const uint16_t groupNumber = tag->Group, elementNumber = tag->Element;  // tag may be the element deleted
  for (uint32_t g = 0; g < Groups.GetSize(); ++g) {
    VRGroupPQueue* group = Groups.Get(g);
    if (group->Group != groupNumber) continue;
    for (uint32_t i = 0; i < group->GetSize(); ++i) {
      VR* vr = group->Get(i);
      if (!vr || vr->Element != elementNumber) continue;
      group->RemoveFromHeap(i);
      AddLength(group, -static_cast<int64_t>(AccountedLength(vr)));
      delete vr;
      if (group->GetSize() == 0) {
        // Whatever the group still counted goes with it, and so does its
        // group-length element.
        AddLength(nullptr, -static_cast<int64_t>(group->Length) - GroupLengthElementBytes);
        Groups.RemoveAt(g);
        DropGroupTable();
        delete group;
      }
      LastGroup = nullptr;
      LastElement = nullptr;
      return 1;
    }
    return 0;
  }
  return 0;
}

int DICOMObject::UpdateLength(VR* vr, uint32_t oldLength) {
  (void)oldLength;  // the group is counted again from its elements instead
  if (!vr || InPopCycle) return 0;
  VRGroupPQueue* group = FindGroup(vr->Group);
  if (!group) return 0;
  int held = 0;
  uint32_t total = 0;
  for (uint32_t i = 0; i < group->GetSize(); ++i) {
    VR* element = group->Get(i);
    if (!element) continue;
    if (element == vr) held = 1;
    total += AccountedLength(element);
  }
  if (!held) return 0;
  AddLength(group, static_cast<int64_t>(total) - group->Length);
  return 1;
}

}  // namespace dimsekit
