// Admission of a namespace request by the node's HA state, asked by the RPC
// endpoint on receipt and by every call again when it is handled.
#pragma once

#include <cstdint>
#include <string>

class YfsxNsOfferService;

// When a request is admitted: on receipt, before its call is built, and
// again when the call is handled (the node may have changed state while the
// call waited in a queue).
enum class YfsxNsAdmission { kReceipt, kHandle };

// Admission of one request by the HA state. On receipt a Standby node still
// admits cache-destroy requests and, before the HA service exists, only host
// 1 admits; when handled, only an existing HA service is asked. 0, or the
// refusal's code (ns_error_codes.h) with |message| set.
[[nodiscard]] int32_t yfsxNsAdmitRequest(const YfsxNsOfferService& root, int32_t method,
                                         std::string* message,
                                         YfsxNsAdmission when = YfsxNsAdmission::kReceipt);
