// xBase expressions for index keys, tag conditions and filters: field names, string, number
// and logical constants, + and - (strings are joined), comparisons, .AND. .OR. .NOT. (also !),
// and the functions DELETED(), RECNO(), DTOS(), UPPER(), LOWER(), TRIM()/RTRIM(), LTRIM(),
// ALLTRIM(), LEFT(), RIGHT(), SUBSTR(), STR(), VAL(), IIF() and EMPTY(). Names are compared
// without case. Memo fields cannot take part: their text lives outside the record.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "db/dbf_format.h"

namespace quillon::db {

struct Date {
  int days = 0;  // 0 = blank date
  bool operator==(const Date&) const = default;
};
using XValue = std::variant<std::string, double, bool, Date>;

struct EvalContext {
  const DbfHeader* header = nullptr;
  const std::uint8_t* record = nullptr;  // the record bytes, deletion flag first
  std::uint32_t recno = 0;
  bool exact = false;  // SET EXACT: "=" compares whole strings instead of the left's prefix
};

class Expression {
 public:
  struct Node;

  Expression();
  ~Expression();
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;

  // Throws DbError (bad argument) with the reason when the text is not an expression over
  // the header's fields.
  static Expression Compile(std::string_view text, const DbfHeader& header);

  const std::string& Text() const { return text_; }
  bool Empty() const { return root_ == nullptr; }

  XValue Evaluate(const EvalContext& context) const;
  // A condition: the value must be logical.
  bool Test(const EvalContext& context) const;
  // The value as an index key whose byte order is the value order: text as it stands, dates as
  // "yyyymmdd", logicals as "F"/"T", numbers as 8 order-preserving bytes.
  std::string Key(const EvalContext& context) const;

 private:
  std::string text_;
  std::unique_ptr<Node> root_;
};

// The field's value in the record, as an expression sees it.
XValue FieldValue(const FieldDesc& field, const std::uint8_t* record);

}  // namespace quillon::db
