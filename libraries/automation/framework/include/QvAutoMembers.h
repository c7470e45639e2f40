// Members of a dual interface declared once. An interface lists its members in one X-macro table;
// each row gives the kind (METHOD, GET or PUT), the identifier, the name and the arguments in call
// order, each as (direction, C++ type, name) with the direction In, Out, InOut or Retval, or InPtr
// for an input that the member takes by its address:
//
//   #define QVAUTO_IQVTHING_MEMBERS(X)
//     X(GET, 1, Count, ((Retval, int32_t, aVal)))
//     X(PUT, 1, Count, ((In, int32_t, aVal)))
//     X(METHOD, 2, Find, ((In, BSTR, aName), (Out, int32_t, aIndex)))
//
// (one row a line, each line but the last continued). A row may end with a help string of its own,
// for a member whose help says something else than its name:
//
//     X(GET, 3, Kind, ((Retval, int32_t, aVal)), "property KindByName")
//
// From that one table come the interface's pure virtual members (QVAUTO_PURE, in table order, which
// is the vtable's order), its dispatch table (QVAUTO_DEFINE_TABLE: the type library's variant types
// follow from the C++ types, the help strings are "method X" or "property X"; a control's dispatch
// interface, QVAUTO_DEFINE_CONTROL_TABLE, has a help of its own and its members' say their kind only)
// and its dispatch (QVAUTO_DEFINE_DISPATCH: a call by identifier reaches the virtual member);
// QVAUTO_DECLARE_INTERFACE(IQvThing, QVAUTO_IQVTHING_MEMBERS) declares the interface with both. The
// class that implements the interface writes each member once, as the override with the library call.
// Outputs, in-outs and results are pointers to the declared type; an interface pointer goes in and
// out as VT_DISPATCH in the same representation as IDispatch*; a VARIANT_BOOL (the one 16-bit
// signed type that members take) as VT_BOOL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

#include <qvp/com/dispatch.h>

namespace qvauto {

// The variant type of an argument's C++ type.
template <class T>
constexpr qvp::com::VARTYPE VarTypeOf() {
  using namespace qvp::com;
  if constexpr (std::is_same_v<T, int32_t>)
    return VT_I4;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return VT_UI4;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return VT_UI2;
  else if constexpr (std::is_same_v<T, VARIANT_BOOL>)
    return VT_BOOL;
  else if constexpr (std::is_same_v<T, double>)
    return VT_R8;
  else if constexpr (std::is_same_v<T, BSTR>)
    return VT_BSTR;
  else if constexpr (std::is_same_v<T, VARIANT>)
    return VT_VARIANT;
  else if constexpr (std::is_same_v<T, SAFEARRAY*>)
    return VT_ARRAY | VT_UI1;
  else if constexpr (std::is_same_v<T, IUnknown*>)
    return VT_UNKNOWN;
  else {
    static_assert(std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>,
                  "no variant type for this argument");
    return VT_DISPATCH;
  }
}

// A member's row as the tables are written: its arguments lie end to end in an array of their own,
// so that a table is constant data and one loop that makes it, not an initialiser per member.
struct MemberRow {
  qvp::com::DISPID mId;
  const char* mName;
  uint16_t mKind;
  uint16_t mArgCount;
  const char* mHelp;
};

inline qvp::com::DispInterface MakeTable(const char* aName, const qvp::com::IID& aIid, const char* aHelp,
                                         const MemberRow* aRows, size_t aCount,
                                         const qvp::com::DispArg* aArgs) {
  qvp::com::DispInterface lTable{aName, aIid, aHelp, {}};
  lTable.mMembers.reserve(aCount);
  for (size_t i = 0; i < aCount; ++i) {
    const MemberRow& r = aRows[i];
    lTable.mMembers.push_back(
        {r.mId, r.mName, r.mKind, std::vector<qvp::com::DispArg>(aArgs, aArgs + r.mArgCount), r.mHelp});
    aArgs += r.mArgCount;
  }
  return lTable;
}

}  // namespace qvauto

// Each argument of a row, with its position: QVA_EACH(F, args...) gives F(0, a0), F(1, a1), ...
#define QVA_COUNT(...) \
  QVA_COUNT_I(__VA_OPT__(__VA_ARGS__, ) 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define QVA_COUNT_I(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define QVA_CAT(a, b) QVA_CAT_I(a, b)
#define QVA_CAT_I(a, b) a##b
// QVA_ARGS(F, (args)) unpacks a row's arguments first, so that an empty list counts as none.
#define QVA_ARGS(F, args) QVA_ARGS_I(F, QVA_UNPACK args)
#define QVA_ARGS_I(F, ...) QVA_EACH(F, __VA_ARGS__)
#define QVA_EACH(F, ...) QVA_CAT(QVA_EACH_, QVA_COUNT(__VA_ARGS__))(F __VA_OPT__(, ) __VA_ARGS__)
#define QVA_EACH_0(F)
#define QVA_EACH_1(F, a) F(0, a)
#define QVA_EACH_2(F, a, b) F(0, a), F(1, b)
#define QVA_EACH_3(F, a, b, c) QVA_EACH_2(F, a, b), F(2, c)
#define QVA_EACH_4(F, a, b, c, d) QVA_EACH_3(F, a, b, c), F(3, d)
#define QVA_EACH_5(F, a, b, c, d, e) QVA_EACH_4(F, a, b, c, d), F(4, e)
#define QVA_EACH_6(F, a, b, c, d, e, f) QVA_EACH_5(F, a, b, c, d, e), F(5, f)
#define QVA_EACH_7(F, a, b, c, d, e, f, g) QVA_EACH_6(F, a, b, c, d, e, f), F(6, g)
#define QVA_EACH_8(F, a, b, c, d, e, f, g, h) QVA_EACH_7(F, a, b, c, d, e, f, g), F(7, h)
#define QVA_EACH_9(F, a, b, c, d, e, f, g, h, i) QVA_EACH_8(F, a, b, c, d, e, f, g, h), F(8, i)
#define QVA_EACH_10(F, a, b, c, d, e, f, g, h, i, j) QVA_EACH_9(F, a, b, c, d, e, f, g, h, i), F(9, j)
#define QVA_EACH_11(F, a, b, c, d, e, f, g, h, i, j, k) QVA_EACH_10(F, a, b, c, d, e, f, g, h, i, j), F(10, k)
#define QVA_EACH_12(F, a, b, c, d, e, f, g, h, i, j, k, l) \
  QVA_EACH_11(F, a, b, c, d, e, f, g, h, i, j, k), F(11, l)
#define QVA_EACH_13(F, a, b, c, d, e, f, g, h, i, j, k, l, m) \
  QVA_EACH_12(F, a, b, c, d, e, f, g, h, i, j, k, l), F(12, m)
#define QVA_EACH_14(F, a, b, c, d, e, f, g, h, i, j, k, l, m, n) \
  QVA_EACH_13(F, a, b, c, d, e, f, g, h, i, j, k, l, m), F(13, n)
#define QVA_EACH_15(F, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o) \
  QVA_EACH_14(F, a, b, c, d, e, f, g, h, i, j, k, l, m, n), F(14, o)
#define QVA_EACH_16(F, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) \
  QVA_EACH_15(F, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o), F(15, p)

// One argument (direction, type, name) as a parameter, a table entry and a dispatched value.
#define QVA_PARAM(i, arg) QVA_PARAM_I arg
#define QVA_PARAM_I(dir, type, name) QVA_PTYPE_##dir(type) name
#define QVA_PTYPE_In(type) type
#define QVA_PTYPE_InPtr(type) type*
#define QVA_PTYPE_Out(type) type*
#define QVA_PTYPE_InOut(type) type*
#define QVA_PTYPE_Retval(type) type*
#define QVA_ROWARG(i, arg) QVA_ROWARG_I arg
#define QVA_ROWARG_I(dir, type, name) \
  qvp::com::DispArg { #name, qvauto::VarTypeOf < type>(), QVA_DIR_##dir }
#define QVA_CALLARG(i, arg) QVA_CALLARG_I(i, QVA_UNPACK arg)
#define QVA_CALLARG_I(i, ...) QVA_CALLARG_J(i, __VA_ARGS__)
#define QVA_CALLARG_J(i, dir, type, name) QVA_VALUE_##dir qvp::com::Arg<type>(aArgs, i)
#define QVA_UNPACK(...) __VA_ARGS__
#define QVA_VALUE_In
#define QVA_VALUE_InPtr &
#define QVA_VALUE_Out &
#define QVA_VALUE_InOut &
#define QVA_VALUE_Retval &

#define QVA_DIR_In qvp::com::ArgDir::In
#define QVA_DIR_InPtr qvp::com::ArgDir::In
#define QVA_DIR_Out qvp::com::ArgDir::Out
#define QVA_DIR_InOut qvp::com::ArgDir::InOut
#define QVA_DIR_Retval qvp::com::ArgDir::Retval
#define QVA_FN_METHOD(name) name
#define QVA_FN_GET(name) get_##name
#define QVA_FN_PUT(name) put_##name
#define QVA_KIND_METHOD qvp::com::DISPATCH_METHOD
#define QVA_KIND_GET qvp::com::DISPATCH_PROPERTYGET
#define QVA_KIND_PUT qvp::com::DISPATCH_PROPERTYPUT
#define QVA_HELP_METHOD "method "
#define QVA_HELP_GET "property "
#define QVA_HELP_PUT "property "
#define QVA_KINDHELP_METHOD "method"
#define QVA_KINDHELP_GET "property"
#define QVA_KINDHELP_PUT "property"
// The row's own help string when it has one, else aDefault: QVA_HELP(aDefault, help...).
#define QVA_HELP(aDefault, ...) QVA_FIRST(__VA_ARGS__ __VA_OPT__(, ) aDefault)
#define QVA_FIRST(a, ...) a

// The interface's member as a pure virtual function.
#define QVAUTO_PURE(kind, id, name, args, ...) \
  virtual HRESULT QVA_FN_##kind(name)(QVA_ARGS(QVA_PARAM, args)) = 0;

#define QVA_ROW(kind, id, name, args, ...) \
  {id, #name, QVA_KIND_##kind, QVA_ARGCOUNT(args), QVA_HELP(QVA_HELP_##kind #name, __VA_ARGS__)},
#define QVA_CONTROL_ROW(kind, id, name, args, ...) \
  {id, #name, QVA_KIND_##kind, QVA_ARGCOUNT(args), QVA_HELP(QVA_KINDHELP_##kind, __VA_ARGS__)},
#define QVA_ARGCOUNT(args) QVA_ARGCOUNT_I(QVA_UNPACK args)
#define QVA_ARGCOUNT_I(...) QVA_COUNT(__VA_ARGS__)
// A row's arguments, each followed by a comma.
#define QVA_FLATARGS(kind, id, name, args, ...) QVA_FLATARGS_I(QVA_UNPACK args)
#define QVA_FLATARGS_I(...) __VA_OPT__(QVA_EACH(QVA_ROWARG, __VA_ARGS__), )
#define QVA_CASE(kind, id, name, args, ...) \
  case (id)*8 + QVA_KIND_##kind:            \
    return aObject->QVA_FN_##kind(name)(QVA_ARGS(QVA_CALLARG, args));

// The dispatch table of an interface: const DispInterface& aFunction().
#define QVAUTO_DEFINE_TABLE(aFunction, aName, aIid, aMembers) \
  QVA_TABLE(aFunction, aName, aIid, aName " Interface", QVA_ROW, aMembers)
// The dispatch table of a control's dispatch interface: its help is aHelp, its members' "method" or
// "property".
#define QVAUTO_DEFINE_CONTROL_TABLE(aFunction, aName, aIid, aHelp, aMembers) \
  QVA_TABLE(aFunction, aName, aIid, aHelp, QVA_CONTROL_ROW, aMembers)
#define QVA_TABLE(aFunction, aName, aIid, aHelp, aRow, aMembers)                               \
  const qvp::com::DispInterface& aFunction() {                                                 \
    static constexpr qvauto::MemberRow kRows[] = {aMembers(aRow)};                             \
    static constexpr qvp::com::DispArg kArgs[] = {aMembers(QVA_FLATARGS) qvp::com::DispArg{}}; \
    static const qvp::com::DispInterface lTable =                                              \
        qvauto::MakeTable(aName, aIid, aHelp, kRows, std::size(kRows), kArgs);                 \
    return lTable;                                                                             \
  }

// The call of a member by its table row: HRESULT CallMember(aInterface*, const DispMember&, args),
// written right after the interface, in its namespace, where AutoObject's Call finds it.
#define QVAUTO_DEFINE_DISPATCH(aInterface, aMembers)                                            \
  inline qvp::com::HRESULT CallMember(aInterface* aObject, const qvp::com::DispMember& aMember, \
                                      void* const* aArgs) {                                     \
    (void)aArgs;                                                                                \
    switch (aMember.mId * 8 + aMember.mKind) {                                                  \
      aMembers(QVA_CASE) default : return qvp::com::DISP_E_MEMBERNOTFOUND;                      \
    }                                                                                           \
  }

// A dual interface whole: the class over IDispatch with the table's members as pure virtuals (callers
// release it, they never delete it, hence the protected destructor) and its dispatch right after it.
// clang-format off
#define QVAUTO_DECLARE_INTERFACE(aInterface, aMembers) \
  class aInterface : public IDispatch {                \
   public:                                             \
    aMembers(QVAUTO_PURE)                              \
                                                       \
   protected:                                          \
    ~aInterface() = default;                           \
  };                                                   \
  QVAUTO_DEFINE_DISPATCH(aInterface, aMembers)
// clang-format on
