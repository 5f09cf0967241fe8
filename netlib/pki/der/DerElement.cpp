/*
 * Builds and frees a tree of DER nodes whose children are carved out of a parent's encoding.
 * SplitFrom is the shared step: it measures each child of one element and either copies the
 * child's bytes or records where they lie in the root's body. SplitChildren splits one level, and
 * Parse drains a work list until every constructed node is split. Parse and the destructor both
 * chain pending nodes through pending_, so neither one recurses.
 */
#include <tornell/pki/der/DerElement.h>

#include <new>

#include <tornell/core/base/Status.h>
#include <tornell/core/secure/SecureWipe.h>
#include <tornell/pki/der/DerCodec.h>

namespace tornell::pki {

namespace {

const uint8_t* BodyBytes(const DerWriter& body) { return reinterpret_cast<const uint8_t*>(body.output.Data()); }

}  // namespace

DerElement::~DerElement() {
  // The wipe runs before the body's own destructor, so a secret node's encoding is not left in
  // freed memory.
  if (secret_) SecureWipe(body.output.Data(), static_cast<size_t>(body.output.Length()));
  DerElement* stack = nullptr;
  // Each link is moved onto the stack and nulled in its owner, so the node's later delete finds no
  // child or sibling to free a second time.
  auto push = [&stack](DerElement*& node) {
    if (node != nullptr) {
      node->pending_ = stack;
      stack = node;
      node = nullptr;
    }
  };
  push(firstChild);
  push(nextSibling);
  while (stack != nullptr) {
    DerElement* node = stack;
    stack = node->pending_;
    push(node->firstChild);
    push(node->nextSibling);
    delete node;  // has no links left, so nothing recurses
  }
}

int DerElement::ClearBody() {
  if (secret_) SecureWipe(body.output.Data(), static_cast<size_t>(body.output.Length()));
  return body.output.Clear();
}

void DerElement::ReleaseChildren() {
  // Deleting the first child also frees its later siblings, through the destructor's walk along
  // nextSibling.
  delete firstChild;
  firstChild = nullptr;
  childCount = 0;
}

DerElement* DerElement::Child(int i) const {
  if (i < 0 || i >= childCount) return nullptr;
  DerElement* node = firstChild;
  for (int k = 0; k < i && node != nullptr; ++k) node = node->nextSibling;
  return node;
}

int DerElement::SplitFrom(const uint8_t* data, size_t available, bool deep, bool& split) {
  split = false;
  if (DerElementLength(data, available) == 0) return kDerMissing;
  int headerTag = 0;
  size_t contentLength = available;
  const uint8_t* content = DerParseHeader(data, contentLength, headerTag);
  if (content == nullptr) return kDerMalformed;
  tag = static_cast<uint8_t>(headerTag);
  // Empty content, or content that does not open with a whole element, leaves the node unsplit.
  // Split stays false and the body keeps its encoding.
  if (contentLength == 0 || DerElementLength(content, contentLength) == 0) return kStatusOk;

  ReleaseChildren();
  DerElement* last = nullptr;
  while (contentLength > 0) {
    const size_t m = DerElementLength(content, contentLength);
    if (m == 0) return kDerMalformed;
    // Children are linked at the tail, so the list keeps document order.
    DerElement* child = new (std::nothrow) DerElement();
    if (child == nullptr) return kDerMalformed;
    (last == nullptr ? firstChild : last->nextSibling) = child;
    last = child;
    ++childCount;
    child->tag = content[0];
    child->secret_ = secret_;
    // A deep constructed child keeps only a pointer into the caller's bytes. Parse later splits or
    // copies it, so those bytes must live until Parse finishes.
    if (deep && child->IsConstructed()) {
      child->source_ = content;
      child->sourceLength_ = m;
    } else {
      // Otherwise the child's body receives its whole encoding, header included.
      TORNELL_TRY(child->body.output.Set(content, static_cast<int>(m)));
    }
    content += m;
    contentLength -= m;
  }
  split = true;
  return kStatusOk;
}

int DerElement::SplitChildren() {
  bool split = false;
  TORNELL_TRY(SplitFrom(BodyBytes(body), static_cast<size_t>(body.output.Length()), false, split));
  return split ? ClearBody() : kStatusOk;
}

int DerElement::Parse() {
  if (body.output.IsEmpty()) return kStatusOk;
  tag = body.output.Bytes()[0];
  if (!IsConstructed()) return kStatusOk;
  // Constructed nodes below the root are split straight from the root's
  // bytes: nothing is copied but the primitive leaves, so the work is
  // linear in the input whatever its depth.
  bool split = false;
  TORNELL_TRY(SplitFrom(BodyBytes(body), static_cast<size_t>(body.output.Length()), true, split));
  if (!split) return kStatusOk;

  DerElement* stack = nullptr;
  auto pushChildren = [&stack](DerElement* parent) {
    // Pushed so that the first child comes off first: document order.
    DerElement* head = nullptr;
    DerElement* tail = nullptr;
    for (DerElement* c = parent->firstChild; c != nullptr; c = c->nextSibling) {
      if (c->source_ == nullptr) continue;
      c->pending_ = nullptr;
      (tail == nullptr ? head : tail->pending_) = c;
      tail = c;
    }
    if (tail != nullptr) {
      tail->pending_ = stack;
      stack = head;
    }
  };
  pushChildren(this);
  int status = kStatusOk;
  while (stack != nullptr && status == kStatusOk) {
    DerElement* node = stack;
    stack = node->pending_;
    node->pending_ = nullptr;
    const uint8_t* from = node->source_;
    const size_t length = node->sourceLength_;
    node->source_ = nullptr;
    status = node->SplitFrom(from, length, true, split);
    // A node whose content does not split is copied now, while source_ still points into the root
    // body that is cleared at the end.
    if (status == kStatusOk && !split) status = node->body.output.Set(from, static_cast<int>(length));
    if (status == kStatusOk && split) pushChildren(node);
  }
  // Nodes left unvisited after a failure must not keep pointers into the body.
  for (; stack != nullptr; stack = stack->pending_) stack->source_ = nullptr;
  if (status != kStatusOk) return status;
  // Clearing the root body comes last, because every source_ taken above pointed into it.
  return ClearBody();
}

}  // namespace tornell::pki
