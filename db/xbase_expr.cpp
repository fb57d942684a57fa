/*
 * Compiles xBase expression text into a tree of nodes and evaluates that tree against one raw DBF
 * record at a time. Parser is a recursive-descent parser whose levels run from .OR. through .AND.,
 * .NOT. or !, a single comparison, and + and -, down to primaries. It resolves field names against
 * the header once, so evaluation reads fields by position. Eval walks the tree, reading fields
 * through FieldValue, functions through CallFunction and comparisons through Compare. Compile
 * parses and then evaluates once on a blank record so that type errors throw early, and Key turns
 * a result into bytes whose order matches the value order.
 */
#include "db/xbase_expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "db/db_error.h"

namespace quillon::db {

namespace {

// Parse and evaluation errors in this file are thrown through here, as DbError of kind
// kBadArgument with a text reason. Being noreturn lets value-returning helpers such as AsString
// end with a call to it.
[[noreturn]] void Fail(const std::string& why) { throw DbError(DbErrorKind::kBadArgument, why); }

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values, which
// would be undefined.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips trailing spaces only, not tabs: "AB  " becomes "AB", and an all-blank string becomes
// empty.
std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// When the text is all spaces, find_first_not_of gives npos and the result is empty, so substr is
// never called with npos.
std::string LTrim(std::string s) {
  const auto start = s.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : s.substr(start);
}

// Reads a number the way a numeric field or VAL sees it. Surrounding blanks are ignored, blank
// text gives 0, and text with no number at its start gives 0 rather than failing. strtod stops at
// the first byte it cannot use, so " 12.5abc" gives 12.5.
double ParseNumber(std::string_view text) {
  std::string s = LTrim(RTrim(std::string(text)));
  if (s.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? 0 : v;
}

// STR(n, width, decimals): right-aligned, "*" filled when it does not fit, as xBase does.
std::string StrOf(double v, int width, int decimals) {
  // snprintf cuts anything longer than buf. Such text is always longer than the widest allowed
  // width of 64, so it still ends as asterisks below.
  width = std::clamp(width, 1, 64);
  decimals = std::clamp(decimals, 0, 30);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  std::string s(buf);
  // STR(12345, 3) formats as "12345", which is five characters against a width of 3, so the result
  // is "***".
  if (int(s.size()) > width) return std::string(std::size_t(width), '*');
  return s;
}

}  // namespace

// Takes the field's bytes at its offset and width, and its type letter chooses the variant
// alternative. Any type not listed here comes back as the raw bytes, with trailing blanks kept.
XValue FieldValue(const FieldDesc& f, const std::uint8_t* record) {
  std::string_view raw(reinterpret_cast<const char*>(record + f.offset), std::size_t(f.width));
  switch (f.type) {
    case 'D':
      return Date{DaysFromDtos(raw)};
    case 'L':
      // A logical is true only for T, t, Y or y in its first byte; any other byte, blank included,
      // reads as false.
      return raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y';
    case 'N':
    case 'F':
      return ParseNumber(raw);
    default:
      return std::string(raw);
  }
}

// kConst keeps its result in value and kField keeps the field index. kCall keeps the function name
// and its arguments, and kCmp keeps the operator text in name; the other kinds use args only.
enum class Op { kConst, kField, kCall, kNot, kAnd, kOr, kAdd, kSub, kCmp };

// Children are owned through args, so destroying the root frees the whole tree. Unary nodes have
// one arg, binary nodes two, and calls zero to three.
struct Expression::Node {
  Op op = Op::kConst;
  XValue value;
  int field = -1;
  std::string name;  // function or comparison operator
  std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<Node>;

// There is one method per precedence level, from the loosest (ParseOr) to the tightest
// (ParsePrimary). pos_ only moves forward, and each level returns the subtree for the text it
// consumed.
class Parser {
 public:
  Parser(std::string_view text, const DbfHeader& header) : s_(text), header_(header) {}

  // Text left over after one whole expression, as in "A B", is an error rather than being ignored.
  NodePtr ParseAll() {
    NodePtr n = ParseOr();
    SkipSpace();
    if (pos_ != s_.size()) Fail("unexpected text in expression at \"" + std::string(s_.substr(pos_)) + "\"");
    return n;
  }

 private:
  // Each bracket level passes three guards (ParseOr, ParseNot and ParsePrimary), so about 32
  // nested brackets fit before deep text throws instead of exhausting the stack.
  static constexpr int kMaxDepth = 100;

  void SkipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }

  // Matches without regard to case, but only the text side is uppercased, so word must be given in
  // upper case. It does not look at what follows, so "<" would match the start of "<=". On a
  // mismatch pos_ stays past the skipped blanks, which every caller skips anyway.
  bool Accept(std::string_view word) {
    SkipSpace();
    // With 2 bytes left, ".AND." cannot match, and the loop below never reads past the end.
    if (s_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

  // A null child is not added, so Make(op, x) gives a unary node.
  static NodePtr Make(Op op, NodePtr a = nullptr, NodePtr b = nullptr) {
    auto n = std::make_unique<Node>();
    n->op = op;
    if (a) n->args.push_back(std::move(a));
    if (b) n->args.push_back(std::move(b));
    return n;
  }

  // Increments depth_ on entry and decrements it on exit, including when a Fail throws. depth_
  // therefore counts only the guarded levels currently on the stack.
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      if (++d_ > kMaxDepth) Fail("expression nested too deeply");
    }
    ~Depth() { --d_; }
    int& d_;
  };

  // Left-associative: "A .OR. B .OR. C" becomes Or(Or(A, B), C).
  NodePtr ParseOr() {
    Depth guard(depth_);
    NodePtr left = ParseAnd();
    while (Accept(".OR.")) left = Make(Op::kOr, std::move(left), ParseAnd());
    return left;
  }

  // Binds tighter than .OR.; it has no guard of its own because the levels above and below it are
  // guarded.
  NodePtr ParseAnd() {
    NodePtr left = ParseNot();
    while (Accept(".AND.")) left = Make(Op::kAnd, std::move(left), ParseNot());
    return left;
  }

  // Negations recurse, so they stack, as in "!!A". A ! directly followed by = is not read as
  // negation.
  NodePtr ParseNot() {
    Depth guard(depth_);
    if (Accept(".NOT.")) return Make(Op::kNot, ParseNot());
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '!' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '=')) {
      ++pos_;
      return Make(Op::kNot, ParseNot());
    }
    return ParseCompare();
  }

  // At most one comparison is taken per level. "A < B < C" parses A < B, leaves "< C", and
  // ParseAll rejects that. Two-character operators are tried before their one-character prefixes,
  // because Accept("<") would otherwise consume the start of "<=". Comparison binds looser than +
  // and -, so "A + 1 = B" compares the sum.
  NodePtr ParseCompare() {
    NodePtr left = ParseAdd();
    for (const char* op : {"==", "<>", "!=", "<=", ">=", "=", "#", "<", ">", "$"}) {
      if (Accept(op)) {
        NodePtr n = Make(Op::kCmp, std::move(left), ParseAdd());
        n->name = op;
        return n;
      }
    }
    return left;
  }

  // + and - share one left-associative level: "A - B + C" is Add(Sub(A, B), C). Operands are
  // primaries, so a leading minus is read only as part of a number literal such as -5.
  NodePtr ParseAdd() {
    NodePtr left = ParsePrimary();
    for (;;) {
      if (Accept("+")) {
        left = Make(Op::kAdd, std::move(left), ParsePrimary());
      } else if (Accept("-")) {
        left = Make(Op::kSub, std::move(left), ParsePrimary());
      } else {
        return left;
      }
    }
  }

  // op keeps its default kConst.
  NodePtr Constant(XValue v) {
    auto n = std::make_unique<Node>();
    n->value = std::move(v);
    return n;
  }

  // The first non-blank character chooses the branch: a bracket, a quoted string, a logical
  // constant, a number, or a name that is either a call or a field.
  NodePtr ParsePrimary() {
    Depth guard(depth_);
    SkipSpace();
    if (pos_ >= s_.size()) Fail("expression ends too early");
    const char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      NodePtr inner = ParseOr();
      if (!Accept(")")) Fail("missing )");
      return inner;
    }
    // Strings may be quoted with ", ' or [ ]. There are no escapes, so the text runs to the first
    // matching closer, and a string cannot contain its own closer.
    if (c == '"' || c == '\'' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const auto end = s_.find(close, pos_ + 1);
      if (end == std::string_view::npos) Fail("unterminated string");
      std::string text(s_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = end + 1;
      return Constant(std::move(text));
    }
    // Logical constants are tried before numbers because they begin with '.', which the number
    // branch would also take.
    if (Accept(".T.") || Accept(".Y.")) return Constant(true);
    if (Accept(".F.") || Accept(".N.")) return Constant(false);
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
      // strtod needs a terminated string, so up to 64 bytes are copied; pos_ then advances by
      // exactly the bytes strtod consumed.
      std::string copy(s_.substr(pos_, std::min<std::size_t>(64, s_.size() - pos_)));
      char* end = nullptr;
      const double v = std::strtod(copy.c_str(), &end);
      if (end == copy.c_str()) Fail("bad number");
      pos_ += std::size_t(end - copy.c_str());
      return Constant(v);
    }
    // The name is uppercased, so "upper(name)" and "UPPER(NAME)" parse alike. Blanks are allowed
    // between a name and its (.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const std::size_t start = pos_;
      while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
      const std::string name = Upper(s_.substr(start, pos_ - start));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == '(') {
        ++pos_;
        auto call = std::make_unique<Node>();
        call->op = Op::kCall;
        call->name = name;
        // An immediate ) gives a call with no arguments, as in RECNO(). Otherwise the arguments
        // are full expressions separated by commas.
        if (!Accept(")")) {
          do {
            call->args.push_back(ParseOr());
          } while (Accept(","));
          if (!Accept(")")) Fail("missing ) after the arguments of " + name);
        }
        // An unknown name or a wrong argument count therefore throws from Compile, and
        // CallFunction indexes args without bounds checks.
        CheckCall(*call);
        return call;
      }
      // Any name not followed by ( must be a field of the header. Its position is stored, which
      // ties the node to this header's field order.
      const int field = header_.FindField(name);
      if (field < 0) Fail("no field " + name);
      if (header_.fields[std::size_t(field)].IsMemo()) Fail("memo field " + name + " in an expression");
      auto n = std::make_unique<Node>();
      n->op = Op::kField;
      n->field = field;
      return n;
    }
    Fail(std::string("unexpected character '") + c + "' in expression");
  }

  // Each function has an allowed argument count from min to max: SUBSTR takes 2 or 3, STR 1 to 3,
  // and the rest a fixed count. A name missing from the table is an error.
  static void CheckCall(const Node& call) {
    struct Arity {
      const char* name;
      std::size_t min, max;
    };
    static constexpr Arity kFunctions[] = {{"DELETED", 0, 0}, {"RECNO", 0, 0}, {"DTOS", 1, 1},  {"UPPER", 1, 1},
                                           {"LOWER", 1, 1},   {"TRIM", 1, 1},  {"RTRIM", 1, 1}, {"LTRIM", 1, 1},
                                           {"ALLTRIM", 1, 1}, {"LEFT", 2, 2},  {"RIGHT", 2, 2}, {"SUBSTR", 2, 3},
                                           {"STR", 1, 3},     {"VAL", 1, 1},   {"IIF", 3, 3},   {"EMPTY", 1, 1}};
    for (const auto& f : kFunctions) {
      if (call.name == f.name) {
        if (call.args.size() < f.min || call.args.size() > f.max) Fail("wrong number of arguments to " + call.name);
        return;
      }
    }
    Fail("unknown function " + call.name);
  }

  // s_ is a view, so the text given to the constructor must outlive the parser; Compile keeps both
  // the text and the header alive for the whole parse.
  std::string_view s_;
  const DbfHeader& header_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// The As* helpers accept only the wanted alternative, with no conversion; what names the operator
// or function in the error text.
const std::string& AsString(const XValue& v, const char* what) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  Fail(std::string(what) + " needs a character value");
}

double AsNumber(const XValue& v, const char* what) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  Fail(std::string(what) + " needs a numeric value");
}

bool AsBool(const XValue& v, const char* what) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  Fail(std::string(what) + " needs a logical value");
}

// NaN and infinities become 0, and other values are held to plus or minus one million before
// truncation, so the int cast cannot overflow; 3.9 gives 3 and -2.5 gives -2.
int ClampIndex(double v) { return std::isfinite(v) ? int(std::clamp(v, -1e6, 1e6)) : 0; }

// Declared ahead because CallFunction and Eval call each other.
XValue Eval(const Node& n, const EvalContext& cx);

// arg(i) evaluates argument i only when asked, so IIF evaluates just the chosen branch. CheckCall
// has already fixed the name and count, so EMPTY is the only name left when control reaches the
// end.
XValue CallFunction(const Node& n, const EvalContext& cx) {
  const std::string& f = n.name;
  auto arg = [&](std::size_t i) { return Eval(*n.args[i], cx); };
  // The deletion flag is the first byte of the record.
  if (f == "DELETED") return cx.record[0] == kDeletedFlag;
  if (f == "RECNO") return double(cx.recno);
  if (f == "DTOS") {
    const XValue v = arg(0);
    if (const auto* d = std::get_if<Date>(&v)) return DtosFromDays(d->days);
    Fail("DTOS needs a date");
  }
  if (f == "UPPER" || f == "LOWER") {
    std::string s = AsString(arg(0), f.c_str());
    for (char& c : s)
      c = char(f == "UPPER" ? std::toupper(static_cast<unsigned char>(c))
                            : std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  if (f == "TRIM" || f == "RTRIM") return RTrim(AsString(arg(0), "TRIM"));
  if (f == "LTRIM") return LTrim(AsString(arg(0), "LTRIM"));
  if (f == "ALLTRIM") return LTrim(RTrim(AsString(arg(0), "ALLTRIM")));
  if (f == "LEFT" || f == "RIGHT") {
    const std::string s = AsString(arg(0), f.c_str());
    // The count is held to 0 through the length: LEFT("ABC", 5) gives "ABC", RIGHT("ABC", -1)
    // gives "", and RIGHT("ABC", 2) starts at 3 - 2 = 1, giving "BC".
    const auto count = std::size_t(std::clamp(ClampIndex(AsNumber(arg(1), f.c_str())), 0, int(s.size())));
    return f == "LEFT" ? s.substr(0, count) : s.substr(s.size() - count);
  }
  if (f == "SUBSTR") {
    const std::string s = AsString(arg(0), "SUBSTR");
    // The start is 1-based and at least 1, so SUBSTR("HELLO", 0) acts as a start of 1.
    // SUBSTR("HELLO", 2, 3) takes 3 bytes from index 1, giving "ELL", and a start past the end
    // gives "". Without a count, substr stops at the end and the rest is taken.
    const int start = std::max(1, ClampIndex(AsNumber(arg(1), "SUBSTR")));
    if (std::size_t(start) > s.size()) return std::string();
    const int count = n.args.size() > 2 ? std::max(0, ClampIndex(AsNumber(arg(2), "SUBSTR"))) : int(s.size());
    return s.substr(std::size_t(start - 1), std::size_t(count));
  }
  if (f == "STR") {
    const double v = AsNumber(arg(0), "STR");
    // The width defaults to 10 and decimals to 0, so STR(7) is nine blanks followed by 7.
    const int width = n.args.size() > 1 ? ClampIndex(AsNumber(arg(1), "STR")) : 10;
    const int decimals = n.args.size() > 2 ? ClampIndex(AsNumber(arg(2), "STR")) : 0;
    return StrOf(v, width, decimals);
  }
  if (f == "VAL") return ParseNumber(AsString(arg(0), "VAL"));
  // The branches need not share a type, since only the chosen one is evaluated.
  if (f == "IIF") return AsBool(arg(0), "IIF") ? arg(1) : arg(2);
  // EMPTY
  const XValue v = arg(0);
  if (const auto* s = std::get_if<std::string>(&v)) return s->find_first_not_of(' ') == std::string::npos;
  if (const auto* d = std::get_if<double>(&v)) return *d == 0;
  if (const auto* b = std::get_if<bool>(&v)) return !*b;
  return std::get<Date>(v).days == 0;
}

// Returns -1, 0 or 1 for two values of the same alternative; mixed types throw. Strings compare
// bytewise after the trimming or cutting that op and exact call for.
int Compare(const XValue& a, const XValue& b, bool exact, const std::string& op) {
  if (a.index() != b.index()) Fail("comparison of different types");
  if (const auto* s = std::get_if<std::string>(&a)) {
    std::string left = *s;
    std::string right = std::get<std::string>(b);
    // With == or EXACT, trailing blanks are ignored on both sides, so "AB " == "AB" holds.
    if (op == "==" || exact) {
      left = RTrim(left);
      right = RTrim(right);
    } else if (op == "=" || op == "<>" || op == "#" || op == "!=") {
      // Without EXACT, "=" asks whether the left begins with the right.
      if (left.size() > right.size()) left.resize(right.size());
    }
    // "SMITH" = "SM" cuts the left to "SM" and gives 0, so the comparison is true, while "SM" =
    // "SMITH" gives -1. <, >, <= and >= compare the whole strings.
    return left.compare(right) < 0 ? -1 : left.compare(right) > 0 ? 1 : 0;
  }
  if (const auto* d = std::get_if<double>(&a)) {
    const double e = std::get<double>(b);
    return *d < e ? -1 : *d > e ? 1 : 0;
  }
  // False sorts before true: true minus false is 1.
  if (const auto* l = std::get_if<bool>(&a)) return int(*l) - int(std::get<bool>(b));
  const int x = std::get<Date>(a).days, y = std::get<Date>(b).days;
  return x < y ? -1 : x > y ? 1 : 0;
}

// .AND. and .OR. use C++ short-circuiting, so the right side is evaluated and type-checked only
// when needed: .F. .AND. X never looks at X.
XValue Eval(const Node& n, const EvalContext& cx) {
  switch (n.op) {
    case Op::kConst:
      return n.value;
    case Op::kField:
      // The context's header must have the same field layout as the one given to Compile, because
      // n.field is a position in it.
      return FieldValue(cx.header->fields[std::size_t(n.field)], cx.record);
    case Op::kCall:
      return CallFunction(n, cx);
    case Op::kNot:
      return !AsBool(Eval(*n.args[0], cx), ".NOT.");
    case Op::kAnd:
      return AsBool(Eval(*n.args[0], cx), ".AND.") && AsBool(Eval(*n.args[1], cx), ".AND.");
    case Op::kOr:
      return AsBool(Eval(*n.args[0], cx), ".OR.") || AsBool(Eval(*n.args[1], cx), ".OR.");
    case Op::kAdd:
    case Op::kSub: {
      const XValue a = Eval(*n.args[0], cx);
      const XValue b = Eval(*n.args[1], cx);
      // The left operand decides the kind of arithmetic. Text needs text on the right, a date
      // takes a number (or a date, for -), and anything else must be two numbers.
      if (const auto* s = std::get_if<std::string>(&a)) {
        const std::string& t = AsString(b, "+");
        if (n.op == Op::kAdd) return *s + t;
        // "-" joins with the left's trailing blanks moved to the end.
        const std::string trimmed = RTrim(*s);
        // "AB  " - "CD" trims to "AB", joins "ABCD" and appends the two removed blanks, giving
        // "ABCD  ", the same length as the + result.
        return trimmed + t + std::string(s->size() - trimmed.size(), ' ');
      }
      if (const auto* d = std::get_if<Date>(&a)) {
        if (const auto* e = std::get_if<Date>(&b)) {
          // A date minus a date is the day difference, as a number.
          if (n.op == Op::kSub) return double(d->days - e->days);
          Fail("dates cannot be added");
        }
        const int delta = ClampIndex(AsNumber(b, "date arithmetic"));
        // A blank date with 0 days stays blank whatever is added. Otherwise ClampIndex truncates
        // the number to whole days, so a date + 1.7 adds 1.
        return Date{d->days == 0 ? 0 : d->days + (n.op == Op::kAdd ? delta : -delta)};
      }
      const double x = AsNumber(a, "+"), y = AsNumber(b, "+");
      return n.op == Op::kAdd ? x + y : x - y;
    }
    case Op::kCmp: {
      const XValue a = Eval(*n.args[0], cx);
      const XValue b = Eval(*n.args[1], cx);
      const std::string& op = n.name;
      // Asks whether the left text occurs anywhere in the right: "B" $ "ABC" is true.
      if (op == "$") return AsString(b, "$").find(AsString(a, "$")) != std::string::npos;
      const int c = Compare(a, b, cx.exact, op);
      if (op == "=" || op == "==") return c == 0;
      if (op == "<>" || op == "#" || op == "!=") return c != 0;
      if (op == "<") return c < 0;
      if (op == ">") return c > 0;
      if (op == "<=") return c <= 0;
      return c >= 0;
    }
  }
  // Reached only if op holds a value outside the enum, since every case returns.
  Fail("bad expression");
}

}  // namespace

// Defined here, where Node is complete, because unique_ptr<Node> needs the full type to destroy or
// move-assign it.
Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

// The text is kept even when it is blank. Text of only spaces and tabs gives an empty expression
// that Evaluate and Test treat as true.
Expression Expression::Compile(std::string_view text, const DbfHeader& header) {
  Expression e;
  e.text_ = std::string(text);
  if (text.find_first_not_of(" \t") == std::string_view::npos) return e;
  Parser parser(text, header);
  e.root_ = parser.ParseAll();
  // A trial run on a blank record finds type errors now rather than at the first record.
  std::vector<std::uint8_t> blank(header.recordLength, ' ');
  // The blank record is recordLength spaces, with record number 1 and EXACT off, so numeric fields
  // read 0 and logicals false. The result is discarded; only a throw matters.
  EvalContext cx{&header, blank.data(), 1, false};
  (void)e.Evaluate(cx);
  return e;
}

// An empty expression evaluates to true, so an absent filter passes every record.
XValue Expression::Evaluate(const EvalContext& context) const {
  if (!root_) return true;
  return Eval(*root_, context);
}

// Any result other than a logical throws; it is never read as truthy.
bool Expression::Test(const EvalContext& context) const {
  if (!root_) return true;
  return AsBool(Evaluate(context), "a condition");
}

// An empty expression gives "T". Strings are returned as they stand, so a shorter key that is a
// prefix of a longer one sorts first.
std::string Expression::Key(const EvalContext& context) const {
  const XValue v = Evaluate(context);
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<Date>(&v)) return DtosFromDays(d->days);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
  // IEEE bits with the sign flipped (and every bit for negatives) sort as the numbers do.
  std::uint64_t bits = 0;
  // -0.0 becomes 0.0, so both zeros give one key.
  const double d = std::get<double>(v) == 0 ? 0.0 : std::get<double>(v);
  std::memcpy(&bits, &d, sizeof bits);
  // 1.0 is 3FF0000000000000 with the sign clear, so the sign is set, giving BFF0000000000000. -1.0
  // is BFF0000000000000 with the sign set, so every bit flips, giving 400FFFFFFFFFFFFF. Compared
  // unsigned, -1.0 now sorts below 0.0 (8000000000000000), which sorts below 1.0.
  bits = (bits & (1ull << 63)) ? ~bits : bits | (1ull << 63);
  std::string key(8, '\0');
  // The most significant byte comes first, so comparing keys byte by byte compares the 64-bit
  // values.
  for (int i = 0; i < 8; ++i) key[std::size_t(i)] = char(bits >> (56 - 8 * i));
  return key;
}

}  // namespace quillon::db
