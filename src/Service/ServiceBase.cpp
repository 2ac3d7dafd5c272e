/*
 * Gives gateway services their HTTP wrapper at construction and passes the last exchange's stored
 * outcome to CheckResponse.
 */
#include "Service/ServiceBase.h"

#include "Base/JSONConfig.h"

namespace plovex {

TServiceBase::TServiceBase(HttpLimits limits)
    : FSmsHttp(std::make_unique<TSmsHTTP>(GetSMSConfig().api.baseUri, limits)) {}

TServiceBase::~TServiceBase() = default;

void TServiceBase::CheckLastResult() { CheckResponse(FhttpResult); }

} // namespace plovex
