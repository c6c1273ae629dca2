/*
 * Maps whole files as shared memory and takes them through opening, flushing, renaming and
 * closing. create and open both lead to openAndMap, which records the new file in the object only
 * after mmap has succeeded. The throwing forms call the error-code forms and convert the result.
 * close writes the view back through flush before letting go, and the destructor adds release for
 * whatever a failed close still holds.
 */
#include "system/MemoryMappedFile.h"

#include <cerrno>
#include <cstddef>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ScopeGuard.h"

namespace System {

namespace {

MemoryMappedFile::FaultInjector faultInjector = nullptr;

// Zero lets the real call go ahead; another value is reported as its errno and the call is not
// made.
int injectedFault(MemoryMappedFile::Step step, const std::string& path) {
  return faultInjector == nullptr ? 0 : faultInjector(step, path);
}

// Has to run directly after the failed call, before another call can overwrite errno.
std::error_code lastError() {
  return std::error_code(errno, std::system_category());
}

// For refusals decided in this code and for calls that return their error number instead of
// setting errno.
std::error_code errorOf(int number) {
  return std::error_code(number, std::system_category());
}

void throwIfFailed(const std::error_code& ec, const char* operation) {
  if (ec) {
    throw std::system_error(ec, operation);
  }
}

// "a/b" gives "a", a bare "b" gives ".", and "/b" gives "/" rather than an empty string, which
// could not be opened.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }

  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is only durable once the directory entries that changed have reached the disk.
std::error_code syncDirectory(const std::string& directory) {
  int handle = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle == -1) {
    return lastError();
  }

  std::error_code ec;
  if (fsync(handle) == -1) {
    // Saved before the handle is closed, since closing may change errno.
    ec = lastError();
  }

  ::close(handle);
  return ec;
}

}

MemoryMappedFile::MemoryMappedFile() : descriptor(-1), fileSize(0), view(nullptr) {
}

// close keeps the view and the descriptor when the flush fails; release then frees them without
// flushing again.
MemoryMappedFile::~MemoryMappedFile() {
  std::error_code ignored;
  close(ignored);
  release();
}

void MemoryMappedFile::create(const std::string& path, std::uint64_t size, bool overwrite, std::error_code& ec) {
  openAndMap(path, overwrite ? Creation::CreateOrTruncate : Creation::Create, size, ec);
}

void MemoryMappedFile::create(const std::string& path, std::uint64_t size, bool overwrite) {
  std::error_code ec;
  create(path, size, overwrite, ec);
  throwIfFailed(ec, "MemoryMappedFile::create");
}

void MemoryMappedFile::open(const std::string& path, std::error_code& ec) {
  openAndMap(path, Creation::OpenExisting, 0, ec);
}

void MemoryMappedFile::open(const std::string& path) {
  std::error_code ec;
  open(path, ec);
  throwIfFailed(ec, "MemoryMappedFile::open");
}

void MemoryMappedFile::openAndMap(const std::string& path, Creation creation, std::uint64_t size, std::error_code& ec) {
  // Closed first even when the new file is refused: a failed create or open leaves the object
  // closed, never still holding the earlier file.
  if (view != nullptr || descriptor != -1) {
    close(ec);
    if (ec) {
      return;
    }
  }

  // The upper bound is that of off_t, the type in which posix_fallocate and ftruncate take the
  // length; a larger size would not survive the cast.
  if (creation != Creation::OpenExisting &&
      (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))) {
    ec = errorOf(size == 0 ? EINVAL : EFBIG);
    return;
  }

  int flags = O_RDWR | O_CLOEXEC;
  if (creation == Creation::Create) {
    // O_EXCL makes the open fail if the name exists, so past this open the file is certainly new.
    // The cleanup below depends on that when it unlinks.
    flags |= O_CREAT | O_EXCL;
  } else if (creation == Creation::CreateOrTruncate) {
    flags |= O_CREAT;
  }

  // Truncation waits until the permissions are settled, so that a refusal loses nothing.
  int handle = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
  if (handle == -1) {
    ec = lastError();
    return;
  }

  // Only a file this call made is removed again; an existing one keeps its name.
  Common::ScopeGuard closeOnFailure([handle, &path, creation] {
    ::close(handle);
    if (creation == Creation::Create) {
      ::unlink(path.c_str());
    }
  });
  struct stat status;
  if (fstat(handle, &status) == -1) {
    ec = lastError();
    return;
  }

  // Pipes, devices and the like are refused, since the code below relies on a file length that it
  // can read or set.
  if (!S_ISREG(status.st_mode)) {
    ec = errorOf(EINVAL);
    return;
  }

  if (creation == Creation::CreateOrTruncate) {
    // An existing file that others could read is about to receive new wallet data.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(handle, status.st_mode & S_IRWXU) == -1) {
      ec = lastError();
      return;
    }

    if (ftruncate(handle, 0) == -1) {
      ec = lastError();
      return;
    }
  }

  if (creation == Creation::OpenExisting) {
    if (status.st_size == 0) {
      // An empty file has nothing to map.
      ec = errorOf(EINVAL);
      return;
    }

    // The file itself decides the length here; the size passed in by open is just a zero
    // placeholder.
    size = static_cast<std::uint64_t>(status.st_size);
  } else {
    // posix_fallocate returns its error and does not set errno. Where it is unsupported, ftruncate
    // still sets the length but reserves no blocks.
    int result = posix_fallocate(handle, 0, static_cast<off_t>(size));
    if (result == EOPNOTSUPP || result == ENOSYS) {
      result = ftruncate(handle, static_cast<off_t>(size)) == -1 ? errno : 0;
    }

    if (result != 0) {
      ec = errorOf(result);
      return;
    }
  }

  // MAP_SHARED carries writes through to the file; with a private mapping, msync would have
  // nothing to write back.
  void* mapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
  if (mapped == MAP_FAILED) {
    ec = lastError();
    return;
  }

  // From here the object owns the descriptor, so the guard must no longer close it or unlink the
  // file.
  closeOnFailure.cancel();
  descriptor = handle;
  view = static_cast<std::uint8_t*>(mapped);
  fileSize = size;
  filePath = path;
  ec.clear();
}

void MemoryMappedFile::flush(std::uint8_t* data, std::uint64_t size, std::error_code& ec) {
  if (view == nullptr) {
    ec = errorOf(EBADF);
    return;
  }

  // The size is compared with the room left after `data` instead of being added to it, so a huge
  // size cannot overflow. In a view of 100 bytes with `data` at 40, size 60 passes and 61 fails.
  if (data < view || data > view + fileSize || size > fileSize - static_cast<std::uint64_t>(data - view)) {
    ec = errorOf(EINVAL);
    return;
  }

  // msync wants a page-aligned start; the view itself is page-aligned.
  static const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, a range of 100 bytes at 5000 has offset 904: msync starts at 4096
  // and covers 1004 bytes.
  std::size_t offset = static_cast<std::size_t>(data - view) % pageSize;
  if (int fault = injectedFault(Step::MSYNC, filePath)) {
    ec = errorOf(fault);
    return;
  }

  // An empty range skips msync but still goes on to the fsync below.
  if (size != 0 && msync(data - offset, static_cast<std::size_t>(size) + offset, MS_SYNC) == -1) {
    ec = lastError();
    return;
  }

  if (int fault = injectedFault(Step::FSYNC, filePath)) {
    ec = errorOf(fault);
    return;
  }

  if (fsync(descriptor) == -1) {
    ec = lastError();
    return;
  }

  ec.clear();
}

void MemoryMappedFile::flush(std::uint8_t* data, std::uint64_t size) {
  std::error_code ec;
  flush(data, size, ec);
  throwIfFailed(ec, "MemoryMappedFile::flush");
}

void MemoryMappedFile::rename(const std::string& newPath, std::error_code& ec) {
  if (int fault = injectedFault(Step::RENAME, filePath)) {
    ec = errorOf(fault);
    return;
  }

  if (::rename(filePath.c_str(), newPath.c_str()) == -1) {
    ec = lastError();
    return;
  }

  // Both directories are worked out before filePath changes. After a move between directories the
  // old one must be synced too, because it lost an entry.
  std::string oldDirectory = directoryOf(filePath);
  std::string newDirectory = directoryOf(newPath);
  filePath = newPath;
  ec = syncDirectory(newDirectory);
  if (!ec && oldDirectory != newDirectory) {
    ec = syncDirectory(oldDirectory);
  }
}

void MemoryMappedFile::rename(const std::string& newPath) {
  std::error_code ec;
  rename(newPath, ec);
  throwIfFailed(ec, "MemoryMappedFile::rename");
}

// The order matters: flush needs the view and also the descriptor for its fsync, so the descriptor
// goes last. On an object that is already closed both blocks are skipped and the result is
// success.
void MemoryMappedFile::close(std::error_code& ec) {
  if (view != nullptr) {
    flush(view, fileSize, ec);
    if (ec) {
      return;
    }

    if (munmap(view, static_cast<std::size_t>(fileSize)) == -1) {
      ec = lastError();
      return;
    }

    view = nullptr;
  }

  if (descriptor != -1) {
    // The descriptor is gone even when close reports an error; closing it again could close
    // a file opened meanwhile.
    int result = ::close(descriptor);
    descriptor = -1;
    if (result == -1) {
      ec = lastError();
      return;
    }
  }

  ec.clear();
}

// Only the bookkeeping changes hands. The mappings stay at their addresses, so pointers into a
// view remain valid but now belong to the other object.
void MemoryMappedFile::swap(MemoryMappedFile& other) {
  std::swap(descriptor, other.descriptor);
  filePath.swap(other.filePath);
  std::swap(fileSize, other.fileSize);
  std::swap(view, other.view);
}

void MemoryMappedFile::setFaultInjector(FaultInjector injector) {
  faultInjector = injector;
}

// Does not flush. Setting both fields to their closed values makes a repeated call do nothing.
void MemoryMappedFile::release() {
  if (view != nullptr) {
    munmap(view, static_cast<std::size_t>(fileSize));
    view = nullptr;
  }

  if (descriptor != -1) {
    ::close(descriptor);
    descriptor = -1;
  }
}

}
