// The library shows the ODBC API, GetCoreName and nothing else, and takes no
// heap memory of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "DriverTestKit.h"

namespace {

using namespace drivertest;

// The 115 names the library may define: the plain and wide ODBC functions, the handle allocators
// and freers, and GetCoreName.
const char* const kExports[] = {
    "GetCoreName", "SQLGetFunctions",
    "SQLAllocHandle", "SQLAllocEnv", "SQLAllocConnect", "SQLAllocStmt", "SQLFreeHandle", "SQLFreeEnv",
    "SQLFreeConnect",
    "SQLBindCol", "SQLBindParam", "SQLCancel", "SQLCloseCursor", "SQLColAttribute", "SQLColumns", "SQLConnect",
    "SQLCopyDesc", "SQLDataSources", "SQLDescribeCol", "SQLDisconnect", "SQLEndTran", "SQLError", "SQLExecDirect",
    "SQLExecute", "SQLFetch", "SQLFetchScroll", "SQLFreeStmt", "SQLGetConnectAttr", "SQLGetConnectOption",
    "SQLGetCursorName", "SQLGetData", "SQLGetDescField", "SQLGetDescRec", "SQLGetDiagField", "SQLGetDiagRec",
    "SQLGetEnvAttr", "SQLGetInfo", "SQLGetStmtAttr", "SQLGetStmtOption", "SQLGetTypeInfo", "SQLNumResultCols",
    "SQLParamData", "SQLPrepare", "SQLPutData", "SQLRowCount", "SQLSetConnectAttr", "SQLSetConnectOption",
    "SQLSetCursorName", "SQLSetDescField", "SQLSetDescRec", "SQLSetEnvAttr", "SQLSetParam", "SQLSetStmtAttr",
    "SQLSetStmtOption", "SQLSpecialColumns", "SQLStatistics", "SQLTables", "SQLTransact", "SQLBrowseConnect",
    "SQLBulkOperations", "SQLColAttributes", "SQLColumnPrivileges", "SQLDescribeParam", "SQLExtendedFetch",
    "SQLForeignKeys", "SQLMoreResults", "SQLNativeSql", "SQLNumParams", "SQLParamOptions", "SQLPrimaryKeys",
    "SQLProcedureColumns", "SQLProcedures", "SQLSetPos", "SQLTablePrivileges", "SQLDrivers", "SQLBindParameter",
    "SQLDriverConnect", "SQLSetScrollOptions",
    "SQLColAttributeW", "SQLColumnsW", "SQLConnectW", "SQLDataSourcesW", "SQLDescribeColW", "SQLErrorW",
    "SQLExecDirectW", "SQLGetConnectAttrW", "SQLGetConnectOptionW", "SQLGetCursorNameW", "SQLGetDescFieldW",
    "SQLGetDescRecW", "SQLGetDiagFieldW", "SQLGetDiagRecW", "SQLGetInfoW", "SQLGetStmtAttrW", "SQLGetTypeInfoW",
    "SQLPrepareW", "SQLSetConnectAttrW", "SQLSetConnectOptionW", "SQLSetCursorNameW", "SQLSetDescFieldW",
    "SQLSetStmtAttrW", "SQLSpecialColumnsW", "SQLStatisticsW", "SQLTablesW", "SQLBrowseConnectW",
    "SQLColAttributesW", "SQLColumnPrivilegesW", "SQLForeignKeysW", "SQLNativeSqlW", "SQLPrimaryKeysW",
    "SQLProcedureColumnsW", "SQLProceduresW", "SQLTablePrivilegesW", "SQLDriversW", "SQLDriverConnectW"};

// Symbol names listed by nm with the given options; a version suffix is dropped.
std::vector<std::string> DynamicSymbols(const std::string& options) {
  // nm -D reads the dynamic symbol table, and the options choose defined or undefined symbols. A
  // failed run is recorded, and its lines are still parsed.
  ProcessResult nm = RunProgram({"/usr/bin/nm", "-D", options, DriverFile().string()}, {});
  EXPECT_EQ(nm.exitCode, 0) << nm.output;
  std::vector<std::string> names;
  for (const std::string& line : nm.Lines()) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    // A defined symbol's line is address, type and name, while an undefined one has only type and
    // name, so the name is always the last whitespace field.
    for (std::string part; fields >> part;) parts.push_back(part);
    if (parts.empty()) continue;
    std::string name = parts.back();
    // A versioned symbol prints as name@VERSION or name@@VERSION, and cutting at the first '@'
    // leaves the bare name. When find returns npos, substr keeps the whole string.
    names.push_back(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(Exports, ExactlyTheOdbcApiAndCoreName) {
  const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // This checks the list itself: a duplicated or dropped name changes the set's size before the
  // library is examined.
  ASSERT_EQ(expected.size(), 115u);
  const std::vector<std::string> defined = DynamicSymbols("--defined-only");
  // Counting the vector catches a name that is defined twice, which the set comparison below would
  // merge into one.
  EXPECT_EQ(defined.size(), 115u);
  EXPECT_EQ(std::set<std::string>(defined.begin(), defined.end()), expected);
}

TEST(Exports, NoHeapAllocation) {
  // The mangled entries are operator new and operator new[], each in plain and nothrow form,
  // taking an unsigned long size.
  const std::set<std::string> allocators = {"malloc", "calloc", "realloc", "strdup", "strndup", "_Znwm",
                                            "_Znam",  "_ZnwmRKSt9nothrow_t", "_ZnamRKSt9nothrow_t", "posix_memalign",
                                            "aligned_alloc"};
  // Any of these among the undefined symbols means the library calls an allocator from another
  // object. Each hit is reported by name.
  for (const std::string& name : DynamicSymbols("--undefined-only")) {
    EXPECT_EQ(allocators.count(name), 0u) << name;
  }
}

}  // namespace
