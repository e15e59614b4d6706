#pragma once
// The copy engine's texts, shown to the user and written to the logs as
// they stand: action texts of a pass and the messages that end a pass.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane/support/text.hpp"

namespace app::engine::messages {

// A price: the shortest text that reads back as the same number, always
// with a fractional part (5012.0).
inline std::string price(double value) { return zorvane::text::python_float_repr(value); }

inline std::string label_contract(std::string_view label, std::string_view contract) {
  return std::string(label) + " (" + std::string(contract) + ")";
}

// ---- action texts ----

inline std::string correction_zero(std::string_view label, std::string_view contract) {
  return label_contract(label, contract) + ": ZERO";
}

inline std::string correction_market(std::string_view label, std::string_view contract, std::string_view op,
                                     std::int64_t qty) {
  return label_contract(label, contract) + ": " + std::string(op) + " " + std::to_string(qty);
}

inline std::string new_copy(std::string_view label, std::string_view asset, std::string_view op, std::int64_t qty,
                            double master_price) {
  return label_contract(label, asset) + ": " + std::string(op) + " " + std::to_string(qty) + " @ " +
         price(master_price);
}

inline std::string linked_order_cancelled(std::int64_t slave_pid, std::string_view asset, std::string_view mode) {
  const std::string suffix =
      mode == "background" ? " em segundo plano" : mode == "visible_fallback" ? " após mostrar o Profit" : "";
  return "PID " + std::to_string(slave_pid) + " (" + std::string(asset) + "): ordem vinculada cancelada" + suffix;
}

inline std::string linked_order_moved(std::string_view label, std::string_view asset, double to) {
  return label_contract(label, asset) + ": ordem movida para " + price(to);
}

// An app_events.log line: a late copy found and linked.
inline std::string late_copy_adopted(std::string_view label, std::string_view slave_order_id,
                                     std::string_view master_order_id) {
  return "VÍNCULO ADOTADO: ordem " + std::string(slave_order_id) + " de " + std::string(label) +
         " é a cópia da ordem " + std::string(master_order_id) + " do master";
}

// ---- messages that end a pass ----

// "a ordem {id} do master tem N ordens iguais no Profit PID {pid} que podem
// ser sua cópia: {ids}".
inline std::string ambiguous_copies(std::string_view master_order_id, std::int64_t slave_pid, std::size_t count,
                                    std::string_view ids) {
  return "a ordem " + std::string(master_order_id) + " do master tem " + std::to_string(count) +
         " ordens iguais no Profit PID " + std::to_string(slave_pid) + " que podem ser sua cópia: " + std::string(ids);
}

inline std::string cancel_target_not_identified(std::string_view slave_order_id) {
  return "Ordem vinculada " + std::string(slave_order_id) + " não foi identificada para cancelar";
}

// "Cancelar" or "Editar", then the slave and the failure's own message.
inline std::string order_action_failed(std::string_view verb, std::string_view label, std::int64_t slave_pid,
                                       std::string_view message) {
  return std::string(verb) + " " + std::string(label) + " PID " + std::to_string(slave_pid) + ": " +
         std::string(message);
}

// Names the master order and the slave order left standing.
inline std::string unavailable_for_30_s(std::string_view label, std::string_view contract,
                                        std::string_view master_order_id, std::string_view slave_order_id) {
  return "Ordem " + std::string(slave_order_id) + " de " + label_contract(label, contract) + ", cópia da ordem " +
         std::string(master_order_id) + " do master, indisponível há 30 s; cópia pausada";
}

inline std::string quantity_changed(std::string_view order_part) {
  return "Ordem " + std::string(order_part) + " mudou quantidade; cópia pausada";
}

inline std::string stop_changed_unexpectedly(std::string_view order_part) {
  return "Ordem " + std::string(order_part) + " mudou Stop inesperadamente; cópia pausada";
}

// Names the slaves whose copy of the order is in doubt, when there are any.
inline std::string changed_without_full_link(std::string_view order_part,
                                             const std::vector<std::string>& slaves_without_link = {}) {
  std::string names;
  for (std::size_t i = 0; i < slaves_without_link.size(); ++i) names += (i == 0 ? "" : ", ") + slaves_without_link[i];
  return "Ordem " + std::string(order_part) + " mudou sem vínculo completo" +
         (names.empty() ? "" : " (sem vínculo: " + names + ")") + "; cópia pausada";
}

inline const std::string master_identity_differs = "Identidade da ordem master diverge do vínculo salvo";

inline std::string linked_order_not_open(std::string_view label) {
  return "Ordem vinculada de " + std::string(label) + " não está aberta";
}

inline std::string linked_terms_changed(std::string_view label) {
  return "Termos da ordem vinculada de " + std::string(label) + " mudaram";
}

inline std::string linked_price_diverges(std::string_view label) {
  return "Preço da ordem de " + std::string(label) + " diverge do vínculo";
}

inline std::string linked_stop_diverges(std::string_view label) {
  return "Preço Stop da ordem de " + std::string(label) + " diverge do vínculo";
}

inline std::string duplicate_master_labels(std::string_view family, std::string_view label) {
  return "Masters com o mesmo nome em " + std::string(family) + ": " + std::string(label);
}

inline std::string correction_not_shown(std::string_view label, std::string_view contract) {
  return "Correção de posição não confirmada em " + label_contract(label, contract) + "; cópia pausada";
}

inline std::string stop_without_trigger(std::string_view order_id) {
  return "Ordem stop " + std::string(order_id) + " sem gatilho válido";
}

inline std::string stop_limit_on_opposite_side(std::string_view order_id) {
  return "Ordem stop " + std::string(order_id) + " com limite do lado oposto ao disparo; cópia pausada";
}

inline std::string link_already_exists(std::string_view order_id, std::string_view label) {
  return "Vínculo já existe para a ordem " + std::string(order_id) + " em " + std::string(label) + "; cópia pausada";
}

// send_order's own text when no ticket qualifies.
inline std::string no_ticket_for(std::string_view asset) {
  return "Nenhuma boleta aberta compatível com " + std::string(asset);
}

inline std::string sent_on_other_contract(std::string_view ticket_asset, std::string_view contract) {
  return "Ordem enviada na boleta de " + std::string(ticket_asset) + " em vez de " + std::string(contract) +
         "; cópia pausada";
}

// One failure of the confirmation batch: "{label}: ordem {id} @ {price}".
inline std::string failure_head(std::string_view label, std::string_view order_id, double master_price) {
  return std::string(label) + ": ordem " + std::string(order_id) + " @ " + price(master_price);
}

inline std::string partial_copy(const std::vector<std::string>& failures) {
  std::string text = "Cópia parcial; ";
  for (std::size_t i = 0; i < failures.size(); ++i) text += (i == 0 ? "" : " | ") + failures[i];
  return text;
}

}  // namespace app::engine::messages
