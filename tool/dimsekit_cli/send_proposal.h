// What send proposes for the files it sends, and whether an accepted
// context can carry a file: the toolkit's negotiation policy seen from
// send. Each SOP class is proposed once per transfer syntax its files come
// in, that syntax first and, for native data, the native syntaxes after it
// (the toolkit re-encodes native data, never compressed data); --propose
// names the syntaxes of every class instead.
#pragma once

#include <string>
#include <vector>

#include <dimsekit/model/uid.h>

namespace dimsekit {
class DICOMObject;
class PDU_Service;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

// One file to send.
struct Item {
  std::string Path;
  UID SOPClass;
  std::string Syntax;  // the transfer syntax the file is in (UID)
};

// The transfer syntax object names in (0002,0010); implicit VR little
// endian for a data set without one.
std::string SyntaxOfObject(DICOMObject& object);

// The items cut into runs whose presentation contexts fit one association,
// in their order.
std::vector<std::vector<Item>> Batches(const std::vector<Item>& items, const std::vector<std::string>& propose);
// Proposes on pdu what the batch needs; propose holds UIDs (empty: each
// file's own syntax).
void ProposeFor(PDU_Service& pdu, const std::vector<Item>& batch, const std::vector<std::string>& propose);
// Why dataSet of item cannot go on the accepted association, or "" when
// an accepted context can carry it.
std::string CarryFailure(PDU_Service& pdu, const Item& item, DICOMObject& dataSet);

}  // namespace dimsekit::tool::cli
