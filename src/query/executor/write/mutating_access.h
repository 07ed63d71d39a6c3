// Until the execution context carries the mutable store and the tenant.
#pragma once

#include <string_view>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

inline GraphStore& mutable_store(ExecContext& ctx) { return const_cast<GraphStore&>(ctx.store); }
inline std::string_view tenant_of(ExecContext&) { return "default"; }

}  // namespace tavrisk::executor
