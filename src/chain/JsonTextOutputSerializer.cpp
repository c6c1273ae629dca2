/*
 * Writes a record's walk straight into JSON text, without a value tree, and puts the members of
 * each object in byte order of their names. Every open object or array has a level, and each
 * member of an open object has a record of where its name and text lie; closing a level drops its
 * records. Members that arrive in order stay where they were written, while an object that got one
 * out of order is rearranged at its close. Repeated names and mismatched calls clear matchesTree,
 * which takeText reports at the end of the walk.
 */
#include "chain/JsonTextOutputSerializer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "common/JsonText.h"

namespace Quorvane {

namespace {

std::string_view view(Common::StringSpan name) {
  return std::string_view(name.data, name.size);
}

}

JsonTextOutputSerializer::JsonTextOutputSerializer() : matchesTree(true) {
  // Room for a small answer at once: most are.
  text.reserve(256);
  text += '{';
  levels.push_back(Level{false, true, 0, 0, 0, 0, NoMember});
}

// The root is closed before matchesTree is read, since sorting it can still find a repeated name.
// With an inner object or array open, the unfinished text is handed over and the result is false.
// Closing the root leaves no level, so no value may follow.
bool JsonTextOutputSerializer::takeText(std::string& result) {
  const bool closed = levels.size() == 1;
  if (closed) {
    close(false);
  }

  result = std::move(text);
  return closed && matchesTree;
}

SerializerType JsonTextOutputSerializer::type() const {
  return SerializerType::OUTPUT;
}

void JsonTextOutputSerializer::beginValue(Common::StringSpan name) {
  Level& level = levels.back();
  if (level.count++ != 0) {
    text += ',';
  }

  if (level.array) {
    return;
  }

  const std::string_view current = view(name);
  // Records of closed inner objects are already dropped, so the last one is the previous sibling.
  // Comparing neighbours is enough: if every pair ascends, the whole object is sorted.
  if (members.size() > level.firstMember) {
    const Member& previous = members.back();
    const int order =
        std::string_view(names).substr(previous.nameBegin, previous.nameEnd - previous.nameBegin).compare(current);
    if (order == 0) {
      matchesTree = false;
    } else if (order > 0) {
      level.ordered = false;
    }
  }

  // The text range starts after the comma and before the quoted name, so close can move a member
  // whole. The name is copied because the caller's span is borrowed for this call.
  members.push_back(Member{names.size(), names.size() + current.size(), text.size(), 0});
  names.append(current);
  Common::appendJsonString(text, current);
  text += ':';
}

void JsonTextOutputSerializer::endValue() {
  if (!levels.back().array) {
    members.back().textEnd = text.size();
  }
}

void JsonTextOutputSerializer::open(bool array, Common::StringSpan name) {
  beginValue(name);
  // Taken before the new level is pushed, while levels.back() is still the parent; for an object
  // parent, beginValue has just added the member's record.
  const size_t memberOfParent = levels.back().array ? NoMember : members.size() - 1;
  levels.push_back(Level{array, true, 0, text.size(), members.size(), names.size(), memberOfParent});
  text += array ? '[' : '{';
}

void JsonTextOutputSerializer::close(bool array) {
  Level& level = levels.back();
  if (level.array != array) {
    matchesTree = false;
  }

  if (!level.ordered) {
    // Stable, so that of two equal names the first stays first.
    order.resize(members.size() - level.firstMember);
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = level.firstMember + i;
    }

    auto nameOf = [this](size_t index) {
      return std::string_view(names).substr(members[index].nameBegin,
                                            members[index].nameEnd - members[index].nameBegin);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nameOf(a) < nameOf(b); });
    reordered.clear();
    for (size_t i = 0; i < order.size(); ++i) {
      if (i != 0) {
        reordered += ',';
        // Sorting makes equal names neighbours, so this finds a repeat such as a, b, a, which
        // beginValue cannot see.
        matchesTree = matchesTree && nameOf(order[i - 1]) != nameOf(order[i]);
      }

      const Member& member = members[order[i]];
      reordered.append(text, member.textBegin, member.textEnd - member.textBegin);
    }

    // With {"b":1,"a":2 the members span 1 to 6 and 7 to 12; the text is cut back to the brace and
    // "a":2,"b":1 is appended. The length stays the same.
    text.resize(level.textBegin + 1);
    text += reordered;
  }

  text += level.array ? ']' : '}';
  members.resize(level.firstMember);
  names.resize(level.firstName);
  // Copied out because pop_back destroys the level. The parent's member ends here, as open calls
  // beginValue without endValue.
  const size_t memberOfParent = level.memberOfParent;
  levels.pop_back();
  if (memberOfParent != NoMember) {
    members[memberOfParent].textEnd = text.size();
  }
}

bool JsonTextOutputSerializer::beginObject(Common::StringSpan name) {
  open(false, name);
  return true;
}

void JsonTextOutputSerializer::endObject() {
  // The root is left for takeText to close; a stray end call is noted in the result instead of
  // throwing.
  if (levels.size() < 2) {
    matchesTree = false;
    return;
  }

  close(false);
}

bool JsonTextOutputSerializer::beginArray(size_t&, Common::StringSpan name) {
  if (levels.back().array) {
    // As the tree refuses it: an array has no name to put the inner one under.
    throw std::runtime_error("JsonValue type is not OBJECT");
  }

  open(true, name);
  return true;
}

void JsonTextOutputSerializer::endArray() {
  if (levels.size() < 2) {
    matchesTree = false;
    return;
  }

  close(true);
}

void JsonTextOutputSerializer::writeInteger(int64_t value, Common::StringSpan name) {
  beginValue(name);
  Common::appendJsonInteger(text, value);
  endValue();
}

bool JsonTextOutputSerializer::operator()(std::string& value, Common::StringSpan name) {
  beginValue(name);
  Common::appendJsonString(text, value);
  endValue();
  return true;
}

bool JsonTextOutputSerializer::operator()(bool& value, Common::StringSpan name) {
  beginValue(name);
  text += value ? "true" : "false";
  endValue();
  return true;
}

bool JsonTextOutputSerializer::operator()(double& value, Common::StringSpan name) {
  beginValue(name);
  Common::appendJsonReal(text, value);
  endValue();
  return true;
}

// A uint64 keeps its 64-bit pattern, as in the tree.
bool JsonTextOutputSerializer::operator()(uint64_t& value, Common::StringSpan name) {
  writeInteger(static_cast<int64_t>(value), name);
  return true;
}

bool JsonTextOutputSerializer::operator()(int64_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::operator()(uint32_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::operator()(int32_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::operator()(uint16_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::operator()(int16_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::operator()(uint8_t& value, Common::StringSpan name) {
  writeInteger(value, name);
  return true;
}

bool JsonTextOutputSerializer::binary(std::string& value, Common::StringSpan name) {
  beginValue(name);
  Common::appendJsonHex(text, value.data(), value.size());
  endValue();
  return true;
}

bool JsonTextOutputSerializer::binary(void* value, size_t size, Common::StringSpan name) {
  beginValue(name);
  Common::appendJsonHex(text, value, size);
  endValue();
  return true;
}

} // namespace Quorvane
