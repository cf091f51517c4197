// Lists of data sets that a query or retrieve provider owns while it answers
// one request (results, objects to move).
#pragma once

#include <cstdint>

#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

// Deletes the data sets of list from index from to its end; the list keeps
// the (now dangling) pointers, so it must not be used for them again.
inline void DeleteDataSets(Array<DICOMDataObject*>& list, uint32_t from) {
  for (uint32_t i = from; i < list.GetSize(); ++i) delete list.Get(i);
}

}  // namespace dimsekit
