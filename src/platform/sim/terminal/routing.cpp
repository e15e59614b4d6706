#include "platform/sim/terminal/routing.hpp"

#include <cstring>
#include <stdexcept>

namespace platform::sim {
namespace {

using namespace field_width;

std::vector<std::uint8_t> entry(std::initializer_list<std::uint64_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint64_t w : words) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  return out;
}

bool has_class(DelphiLayout& layout, std::string_view name) {
  try {
    layout.class_vmt(name);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

// A subclass with another name, so the object has every field but fails the
// reader's class test.
Address class_named(TerminalImage& image, const std::string& name, std::string_view base) {
  DelphiLayout& layout = image.layout();
  if (has_class(layout, name)) return layout.class_vmt(name);
  return image.add_class({name, layout.class_vmt(base), {}});
}

Address render_order(TerminalImage& image, const SimOrder& o) {
  DelphiLayout& l = image.layout();
  const Address order = l.new_object(class_named(image, o.class_name, "TRoteamentoOrder"));
  l.set_string(order, "m_strOrderID", o.order_id);
  l.set_string(order, "m_strClOrdID", o.cl_ord_id);
  l.set_i64(order, "m_nProfitID", o.profit_id);
  l.set_string(order, "m_AssetID", o.asset);
  l.set_u8(order, "m_Side", o.side);
  l.set_u8(order, "m_TipoOrdem", o.order_type);
  l.set_u8(order, "m_Status", o.status);
  l.set_i64(order, "m_nQtd", o.quantity);
  l.set_i64(order, "m_nLeavesQtd", o.leaves_quantity);
  l.set_i64(order, "m_nTradedQtd", o.traded_quantity);
  l.set_f64(order, "m_dPrice", o.price);
  l.set_f64(order, "m_dStopPrice", o.stop_price);
  l.set_string(order, "m_strMessage", o.message);
  l.set_f64(order, "m_dtCloseDate", o.close_date);
  l.set_f64(order, "m_dChangingPrice", o.changing_price);
  l.set_f64(order, "m_dChangingStopPrice", o.changing_stop_price);
  l.set_f64(order, "m_dtLastUpdate", o.last_update);
  l.set_i64(order, "m_nLastEventID", o.last_event_id);
  l.set_u8(order, "m_otOCOType", o.oco_type);
  l.set_i64(order, "m_nStrategyID", o.strategy_id);
  l.set_ptr(order, "m_PStrategyCopy", o.strategy_copy);
  return order;
}

Address render_asset(TerminalImage& image, const SimAssetPosition& p) {
  DelphiLayout& l = image.layout();
  const Address asset = l.new_object(class_named(image, p.class_name, "TRoteamentoAccountAsset"));
  l.set_string(asset, "m_AssetID", p.asset_id);
  l.set_i32(asset, "m_nBuyQtdTotal", p.buy_quantity);
  l.set_i32(asset, "m_nSellQtdTotal", p.sell_quantity);
  l.set_f64(asset, "m_dBuyAvgPriceTotal", p.buy_avg_price);
  l.set_f64(asset, "m_dSellAvgPriceTotal", p.sell_avg_price);
  l.set_f64(asset, "m_dOpenResultRS", p.open_result);
  l.set_f64(asset, "m_dDailyResultRS", p.daily_result);
  return asset;
}

RenderedRouting::Account render_account(TerminalImage& image, const SimAccount& a, Address broker) {
  DelphiLayout& l = image.layout();
  RenderedRouting::Account out;
  out.object = l.new_object("TRoteamentoAccount");
  l.set_string(out.object, "m_strAccountID", a.account_id);
  l.set_string(out.object, "m_strTitular", a.titular);
  l.set_ptr(out.object, "m_Corretora", broker);

  if (a.has_position_object) {
    out.position = l.new_object("TRoteamentoAccountPosition");
    l.set_ptr(out.position, "m_Account", out.object);
    std::vector<std::vector<std::uint8_t>> entries;
    for (const SimAssetPosition& p : a.positions) {
      const Address asset = render_asset(image, p);
      out.assets.push_back(asset);
      const std::u16string& key = p.key.empty() ? p.asset_id : p.key;
      const Address key_chars = key.empty() ? 0 : l.unicode_string(key);
      // Key characters, then the key's hash and a spare word, then the asset.
      entries.push_back(entry({key_chars, 0x9E3779B97F4A7C15ull * (entries.size() + 1), 0, asset}));
    }
    l.set_ptr(out.position, "m_dctAssets", l.list_map(32, entries));
    l.set_ptr(out.object, "m_Position", out.position);
  }

  for (const SimOrder& o : a.orders_today) out.orders.push_back(render_order(image, o));
  out.orders_list = l.tlist(out.orders);
  l.set_ptr(out.object, "m_lstOrdersToday", out.orders_list);
  return out;
}

}  // namespace

void define_routing_classes(TerminalImage& image) {
  DelphiLayout& l = image.layout();
  const Address tobject = l.class_vmt("TObject");
  image.add_class({"TRoteamentoManager", tobject, {{"m_dctCorretora", PTR}, {"m_nNextClOrdID", I64}, {"m_bConnected", U8}}});
  image.add_class({"TRoteamentoCorretora", tobject, {{"m_nID", I64}, {"m_strNome", STR}, {"m_dctAccounts", PTR}}});
  image.add_class({"TRoteamentoAccount", tobject,
                   {{"m_Corretora", PTR}, {"m_strAccountID", STR}, {"m_strTitular", STR}, {"m_Position", PTR},
                    {"m_lstOrdersToday", PTR}}});
  image.add_class({"TRoteamentoAccountPosition", tobject, {{"m_Account", PTR}, {"m_dctAssets", PTR}}});
  image.add_class({"TRoteamentoAccountAsset", tobject,
                   {{"m_AssetID", STR},
                    {"m_nBuyQtdTotal", I32},
                    {"m_nSellQtdTotal", I32},
                    {"m_dBuyAvgPriceTotal", F64},
                    {"m_dSellAvgPriceTotal", F64},
                    {"m_dOpenResultRS", F64},
                    {"m_dDailyResultRS", F64}}});
  // Orders inherit their identity fields, so the reader must merge the
  // parent's table; the strategy-copy pointer is a legacy (published) entry.
  const Address base = image.add_class(
      {"TRoteamentoBaseOrder", tobject, {{"m_nProfitID", I64}, {"m_AssetID", STR}, {"m_Side", U8}}});
  image.add_class({"TRoteamentoOrder", base,
                   {{"m_strOrderID", STR},
                    {"m_strClOrdID", STR},
                    {"m_TipoOrdem", U8},
                    {"m_Status", U8},
                    {"m_otOCOType", U8},
                    {"m_nQtd", I64},
                    {"m_nLeavesQtd", I64},
                    {"m_nTradedQtd", I64},
                    {"m_dPrice", F64},
                    {"m_dStopPrice", F64},
                    {"m_strMessage", STR},
                    {"m_dtCloseDate", F64},
                    {"m_dChangingPrice", F64},
                    {"m_dChangingStopPrice", F64},
                    {"m_dtLastUpdate", F64},
                    {"m_nLastEventID", I64},
                    {"m_nStrategyID", I64},
                    {"m_PStrategyCopy", PTR, true}}});
}

RenderedRouting render_routing(TerminalImage& image, const RoutingModel& model) {
  DelphiLayout& l = image.layout();
  if (!has_class(l, "TRoteamentoManager")) define_routing_classes(image);

  RenderedRouting out;
  out.manager = l.new_object("TRoteamentoManager");
  std::vector<std::vector<std::uint8_t>> broker_entries;
  for (const SimBroker& b : model.brokers) {
    RenderedRouting::Broker rb;
    rb.object = l.new_object("TRoteamentoCorretora");
    l.set_i64(rb.object, "m_nID", static_cast<std::int64_t>(b.id));
    l.set_string(rb.object, "m_strNome", b.name);
    std::vector<std::vector<std::uint8_t>> account_entries;
    for (std::size_t i = 0; i < b.accounts.size(); ++i) {
      rb.accounts.push_back(render_account(image, b.accounts[i], rb.object));
      account_entries.push_back(entry({i + 1, rb.accounts.back().object}));
    }
    l.set_ptr(rb.object, "m_dctAccounts", l.list_map(16, account_entries));
    broker_entries.push_back(entry({b.id, rb.object}));
    out.brokers.push_back(std::move(rb));
  }
  l.set_ptr(out.manager, "m_dctCorretora", l.list_map(16, broker_entries));

  // The terminal's data holds pointers to other objects too; a scan must
  // pass them over.
  if (!out.brokers.empty()) image.add_stray_reference(out.brokers.front().object);
  image.set_routing_manager(out.manager);
  return out;
}

std::uint64_t routing_heap_size(const RoutingModel& model) {
  std::uint64_t objects = 1;
  for (const SimBroker& b : model.brokers) {
    objects += 1;
    for (const SimAccount& a : b.accounts) objects += 2 + a.positions.size() + a.orders_today.size();
  }
  // About 1 KiB per object with its strings and entries, and 1 MiB spare.
  return 0x100000 + objects * 0x400;
}

}  // namespace platform::sim
