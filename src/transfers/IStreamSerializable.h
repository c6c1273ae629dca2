#pragma once

#include <istream>
#include <ostream>

namespace Quorvane {

// An object that saves its whole state to a standard stream and replaces it from one. Owners
// destroy these objects through their own types, hence no virtual destructor.
class IStreamSerializable {
public:
  virtual void save(std::ostream& out) = 0;
  virtual void load(std::istream& in) = 0;

protected:
  ~IStreamSerializable() = default;
};

} // namespace Quorvane
