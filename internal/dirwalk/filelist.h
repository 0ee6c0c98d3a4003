#pragma once
// A list of paths kept compactly: the bytes of all paths in one arena of
// blocks and 12 bytes of index per path, the base name's place
// stored once. Neither part is copied when the list grows, and a path is
// read in place as a std::string_view. A walk of a million files keeps
// about its path bytes plus 12 bytes each instead of a std::string apiece
// in a doubling vector.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::dirwalk {

class FileList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using pointer = void;

    const_iterator() = default;
    const_iterator(const FileList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    std::string_view operator[](difference_type n) const { return (*list_)[i_ + n]; }
    const_iterator& operator++() { ++i_; return *this; }
    const_iterator operator++(int) { auto t = *this; ++i_; return t; }
    const_iterator& operator--() { --i_; return *this; }
    const_iterator operator--(int) { auto t = *this; --i_; return t; }
    const_iterator& operator+=(difference_type n) { i_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { i_ -= n; return *this; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    const FileList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = std::string_view;
  using const_reference = std::string_view;

  FileList();
  FileList(std::initializer_list<std::string_view> paths);
  explicit FileList(const std::vector<std::string>& paths);
  FileList(const FileList& other);
  FileList(FileList&& other) noexcept;
  FileList& operator=(const FileList& other);
  FileList& operator=(FileList&& other) noexcept;
  ~FileList();

  void push_back(std::string_view path);
  void clear();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    const Entry& e = entryAt(i);
    return {blocks_[e.block].get() + e.off, e.len};
  }
  // The text after the last '/', found when the path was added.
  std::string_view BaseName(std::size_t i) const;

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  // Changes whenever the list is assigned or cleared, so a view made of the
  // list can tell it is still the same list (together with size()).
  std::uint64_t Stamp() const { return stamp_; }

  friend bool operator==(const FileList& a, const FileList& b);

 private:
  struct Entry {
    std::uint32_t off;
    std::uint32_t len;
    std::uint16_t block;
    std::uint16_t baseLen;  // kLongBase: too long to hold, found at use
  };
  static constexpr std::uint16_t kLongBase = 0xFFFF;
  static constexpr std::size_t kEntryShift = 14;  // 16,384 entries (192 KiB) per chunk
  static constexpr std::size_t kEntriesPerChunk = std::size_t{1} << kEntryShift;

  const Entry& entryAt(std::size_t i) const { return chunks_[i >> kEntryShift][i & (kEntriesPerChunk - 1)]; }
  void room(std::size_t n, std::uint16_t& block, std::uint32_t& off);

  // Path bytes; a path never spans two blocks (a long one gets a block of
  // its own). Blocks grow from 64 KiB to 4 MiB, so a small list stays small.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
  std::size_t fill_ = 0;
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t size_ = 0;
  std::uint64_t stamp_ = 0;
};

}  // namespace kestrix::dirwalk
