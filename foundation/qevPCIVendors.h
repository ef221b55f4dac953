// qevPCIVendors: the built-in map from PCI vendor id to vendor name.
//
// Key: the vendor id as exactly four lower-case hexadecimal digits without prefix ("1000",
// "8086"). Value: the vendor's name as the PCI ID list writes it, annotations included. A reader
// that holds an id in another form (0x prefix, upper-case digits) converts it first; a missing key
// means no name is known.
//
// The map is an ordered, read-only map from text to text with the reading half of std::map's
// interface (find, at, count, size, ordered iteration over {first, second} pairs). It lives
// entirely in the library's read-only data, built by the compiler: nothing is allocated at load
// and only the map's own four words are relocated, so the 2 300 rows cost a daemon no heap and
// no private page until a look-up reads one, and the map is complete before any code runs. Any
// thread may read it without a lock; the text views it hands out stay valid for the life of the
// process.
#ifndef QEV_FOUNDATION_QEVPCIVENDORS_H
#define QEV_FOUNDATION_QEVPCIVENDORS_H

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <string>
#include <string_view>

// One row: the vendor id and its name.
struct qevPCIVendorRow {
  std::string_view first;
  std::string_view second;
};

class qevPCIVendorTable {
 public:
  // Rows in ascending key order. `ids` holds each row's key as a number (the key's four digits
  // read as hexadecimal: a small array to search, so that a look-up reads few pages), `offsets`
  // where its text starts in `texts`: the four key characters,
  // then the name up to the next row's text (offsets[n] is the end).
  constexpr qevPCIVendorTable(const uint16_t* ids, const uint32_t* offsets, const char* texts,
                              size_t n)
      : ids_(ids), offsets_(offsets), texts_(texts), n_(n) {}

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = qevPCIVendorRow;
    using difference_type = ptrdiff_t;
    using reference = qevPCIVendorRow;  // made on the fly; its views point into the table
    struct pointer {
      qevPCIVendorRow row;
      const qevPCIVendorRow* operator->() const { return &row; }
    };

    const_iterator() = default;
    qevPCIVendorRow operator*() const { return t_->row(i_); }
    pointer operator->() const { return pointer{t_->row(i_)}; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator c = *this;
      ++i_;
      return c;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator c = *this;
      --i_;
      return c;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_ && t_ == o.t_; }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

   private:
    friend class qevPCIVendorTable;
    const_iterator(const qevPCIVendorTable* t, size_t i) : t_(t), i_(i) {}
    const qevPCIVendorTable* t_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  using value_type = qevPCIVendorRow;
  using size_type = size_t;

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, n_); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

  // The row of `key`, or end() when the key is not four lower-case hexadecimal digits or has no
  // row.
  const_iterator find(std::string_view key) const;
  size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
  // The name of `key`; throws std::out_of_range when it has none (as std::map::at).
  std::string_view at(std::string_view key) const;

 private:
  qevPCIVendorRow row(size_t i) const {
    const char* text = texts_ + offsets_[i];
    return {std::string_view(text, 4),
            std::string_view(text + 4, offsets_[i + 1] - offsets_[i] - 4)};
  }

  const uint16_t* ids_;
  const uint32_t* offsets_;
  const char* texts_;
  size_t n_;
};

extern const qevPCIVendorTable qevPCIVendorsMap;

#endif  // QEV_FOUNDATION_QEVPCIVENDORS_H
