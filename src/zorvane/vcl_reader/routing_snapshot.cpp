#include "zorvane/vcl_reader/routing_snapshot.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "zorvane/support/errors.hpp"
#include "zorvane/support/utf16.hpp"
#include "zorvane/vcl_reader/delphi_names.hpp"
#include "zorvane/vcl_reader/object_view.hpp"
#include "zorvane/vcl_reader/process_reader.hpp"
#include "zorvane/vcl_reader/singletons.hpp"

namespace zorvane::vcl {
namespace {

using detail::FieldRead;
using detail::ObjectWalk;
using detail::ProcessReader;
namespace width = detail::field_width;

// m_dctCorretora: broker id, broker object. m_dctAccounts: key, account
// object. m_dctAssets: key characters, two unread words, asset object.
constexpr std::int64_t BROKER_ENTRY_SIZE = 16;
constexpr std::int64_t ACCOUNT_ENTRY_SIZE = 16;
constexpr std::int64_t ASSET_ENTRY_SIZE = 32;
// The asset key string is read directly only when it is this short.
constexpr std::int32_t MAX_ASSET_KEY_UNITS = 64;
// Asked as the read's default, so absence and a failed read agree.
constexpr double NO_CHANGE_IN_PROGRESS = -1.0;

// The fields each object of the walk reads, fetched together.
constexpr FieldRead MANAGER_FIELDS[] = {{delphi::m_dctCorretora, width::PTR}};
constexpr FieldRead BROKER_FIELDS[] = {{delphi::m_strNome, width::PTR}, {delphi::m_dctAccounts, width::PTR}};
constexpr FieldRead ACCOUNT_FIELDS[] = {{delphi::m_strAccountID, width::PTR},
                                        {delphi::m_strTitular, width::PTR},
                                        {delphi::m_Position, width::PTR},
                                        {delphi::m_lstOrdersToday, width::PTR}};
constexpr FieldRead POSITION_FIELDS[] = {{delphi::m_dctAssets, width::PTR}};
constexpr FieldRead ASSET_FIELDS[] = {{delphi::m_AssetID, width::PTR},
                                      {delphi::m_nBuyQtdTotal, width::I32},
                                      {delphi::m_nSellQtdTotal, width::I32},
                                      {delphi::m_dBuyAvgPriceTotal, width::F64},
                                      {delphi::m_dSellAvgPriceTotal, width::F64},
                                      {delphi::m_dOpenResultRS, width::F64},
                                      {delphi::m_dDailyResultRS, width::F64}};
constexpr FieldRead ORDER_FIELDS[] = {
    {delphi::m_strOrderID, width::PTR},     {delphi::m_strClOrdID, width::PTR},
    {delphi::m_nProfitID, width::I64},      {delphi::m_AssetID, width::PTR},
    {delphi::m_Side, width::U8},            {delphi::m_TipoOrdem, width::U8},
    {delphi::m_Status, width::U8},          {delphi::m_nQtd, width::I64},
    {delphi::m_nLeavesQtd, width::I64},     {delphi::m_nTradedQtd, width::I64},
    {delphi::m_dPrice, width::F64},         {delphi::m_dStopPrice, width::F64},
    {delphi::m_strMessage, width::PTR},     {delphi::m_dtCloseDate, width::F64},
    {delphi::m_dChangingPrice, width::F64}, {delphi::m_dChangingStopPrice, width::F64},
    {delphi::m_dtLastUpdate, width::F64},   {delphi::m_nLastEventID, width::I64},
    {delphi::m_otOCOType, width::U8},       {delphi::m_nStrategyID, width::I64},
    {delphi::m_PStrategyCopy, width::PTR}};

std::uint64_t u64_at(std::span<const std::uint8_t> entry, std::size_t pos) {
  std::uint64_t v;
  std::memcpy(&v, entry.data() + pos, sizeof v);
  return v;
}

// The key of an asset entry: UTF-16 characters with their i32 count before
// them, read only when short.
std::string read_asset_key(ProcessReader& reader, Address key) {
  if (key <= detail::MIN_READ_ADDRESS) return {};
  const auto header = reader.read_bytes(detail::offset_address(key, -4), 4);
  std::int32_t length = 0;
  if (header && header->size() == 4) std::memcpy(&length, header->data(), 4);
  if (length < 1 || length > MAX_ASSET_KEY_UNITS) return {};
  const auto data = reader.read_bytes(key, 2 * static_cast<std::int64_t>(length));
  if (!data || data->empty()) return {};
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data->size(); i += 2) {
    units.push_back(static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8)));
  }
  std::string text = utf16::to_utf8(units);
  if (data->size() % 2 != 0) text += "\xEF\xBF\xBD";  // a lone trailing byte is an invalid unit
  return text;
}

// Index of a field in its list, found while compiling.
consteval std::size_t manager(std::string_view name) { return detail::field_index(MANAGER_FIELDS, name); }
consteval std::size_t broker(std::string_view name) { return detail::field_index(BROKER_FIELDS, name); }
consteval std::size_t account(std::string_view name) { return detail::field_index(ACCOUNT_FIELDS, name); }
consteval std::size_t position(std::string_view name) { return detail::field_index(POSITION_FIELDS, name); }
consteval std::size_t asset(std::string_view name) { return detail::field_index(ASSET_FIELDS, name); }
consteval std::size_t order(std::string_view name) { return detail::field_index(ORDER_FIELDS, name); }

// `acc` holds the account last read.
std::vector<AccountPositionSnapshot> read_positions(ProcessReader& reader, const ObjectWalk& acc) {
  std::vector<AccountPositionSnapshot> positions;
  if (!acc.has(account(delphi::m_Position))) return positions;
  const Address position_object = acc.ptr(account(delphi::m_Position));
  if (position_object == 0) return positions;
  ObjectWalk pos(reader, POSITION_FIELDS);
  pos.read(position_object);
  if (!pos.has(position(delphi::m_dctAssets))) return positions;

  const ListMapEntries entries =
      _read_listmap_entries(reader, pos.ptr(position(delphi::m_dctAssets)), ASSET_ENTRY_SIZE);
  positions.reserve(entries.size());
  ObjectWalk a(reader, ASSET_FIELDS, delphi::TRoteamentoAccountAsset);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Address asset_object = u64_at(entries[i], 24);
    if (asset_object < detail::MIN_READ_ADDRESS) continue;
    if (!a.read(asset_object)) continue;
    std::string ticker = a.text(asset(delphi::m_AssetID));
    if (ticker.empty()) ticker = read_asset_key(reader, u64_at(entries[i], 0));
    const std::int64_t buy = a.i32(asset(delphi::m_nBuyQtdTotal));
    const std::int64_t sell = a.i32(asset(delphi::m_nSellQtdTotal));
    const double buy_avg = a.f64(asset(delphi::m_dBuyAvgPriceTotal));
    const double sell_avg = a.f64(asset(delphi::m_dSellAvgPriceTotal));
    const double open_result = a.f64(asset(delphi::m_dOpenResultRS));
    const double daily_result = a.f64(asset(delphi::m_dDailyResultRS));
    positions.push_back({std::move(ticker), buy - sell, buy, sell, buy_avg, sell_avg, open_result, daily_result});
  }
  return positions;
}

std::vector<OrderSnapshot> read_orders_today(ProcessReader& reader, const ObjectWalk& acc,
                                             const std::string& account_id, const std::string& titular) {
  std::vector<OrderSnapshot> orders;
  if (!acc.has(account(delphi::m_lstOrdersToday))) return orders;
  const std::vector<std::uint64_t> items = acc.list(account(delphi::m_lstOrdersToday));
  orders.reserve(items.size());
  ObjectWalk o(reader, ORDER_FIELDS, delphi::TRoteamentoOrder);
  for (const Address item : items) {
    if (item < detail::MIN_READ_ADDRESS) continue;
    if (!o.read(item)) continue;
    // is_native_oco_exit rests on exactly these three fields.
    if (!o.has(order(delphi::m_PStrategyCopy)) || !o.has(order(delphi::m_otOCOType)) ||
        !o.has(order(delphi::m_nStrategyID))) {
      throw RuntimeError("Profit não expôs os campos necessários para distinguir saídas OCO");
    }
    // Member by member, in the record's field order, so the reads happen in
    // that order too; texts are decoded straight into the record.
    OrderSnapshot& s = orders.emplace_back();
    o.text(order(delphi::m_strOrderID), s.order_id);
    o.text(order(delphi::m_strClOrdID), s.cl_ord_id);
    s.profit_id = o.i64(order(delphi::m_nProfitID));
    s.account_id = account_id;
    s.titular = titular;
    o.text(order(delphi::m_AssetID), s.asset);
    s.side = o.u8(order(delphi::m_Side));
    s.order_type = o.u8(order(delphi::m_TipoOrdem));
    s.status = o.u8(order(delphi::m_Status));
    s.quantity = o.i64(order(delphi::m_nQtd));
    s.leaves_quantity = o.i64(order(delphi::m_nLeavesQtd));
    s.traded_quantity = o.i64(order(delphi::m_nTradedQtd));
    s.price = o.f64(order(delphi::m_dPrice));
    s.stop_price = o.f64(order(delphi::m_dStopPrice));
    o.text(order(delphi::m_strMessage), s.message);
    s.close_date = o.f64(order(delphi::m_dtCloseDate));
    s.changing_price = o.f64(order(delphi::m_dChangingPrice), NO_CHANGE_IN_PROGRESS);
    s.changing_stop_price = o.f64(order(delphi::m_dChangingStopPrice), NO_CHANGE_IN_PROGRESS);
    s.last_update = o.f64(order(delphi::m_dtLastUpdate));
    s.last_event_id = o.i64(order(delphi::m_nLastEventID));
    s.oco_type = o.u8(order(delphi::m_otOCOType));
    s.strategy_id = o.i64(order(delphi::m_nStrategyID));
    s.has_strategy_copy = o.ptr(order(delphi::m_PStrategyCopy)) != 0;
  }
  return orders;
}

}  // namespace

std::vector<ProcessRoutingSnapshot> read_routing_snapshot(platform::Pid pid) {
  // Class layouts are shared with the other snapshots of this terminal run:
  // the engine reads every terminal several times a second.
  ProcessReader reader(pid, detail::ClassLayouts::shared);
  const Address manager_object = find_routing_manager(reader);
  if (manager_object == 0) {
    throw RuntimeError("TRoteamentoManager não encontrado no PID " + std::to_string(pid));
  }
  ObjectWalk mgr(reader, MANAGER_FIELDS);
  mgr.read(manager_object);
  if (!mgr.has(manager(delphi::m_dctCorretora))) {
    throw RuntimeError("Campo m_dctCorretora ausente em TRoteamentoManager");
  }

  std::vector<ProcessRoutingSnapshot> result;
  const ListMapEntries brokers =
      _read_listmap_entries(reader, mgr.ptr(manager(delphi::m_dctCorretora)), BROKER_ENTRY_SIZE);
  ObjectWalk brk(reader, BROKER_FIELDS);
  ObjectWalk acc(reader, ACCOUNT_FIELDS);
  for (std::size_t b = 0; b < brokers.size(); ++b) {
    const std::uint64_t broker_id = u64_at(brokers[b], 0);
    const Address broker_object = u64_at(brokers[b], 8);
    if (broker_object < detail::MIN_READ_ADDRESS) continue;
    brk.read(broker_object);
    const std::string broker_name = brk.text(broker(delphi::m_strNome));
    if (!brk.has(broker(delphi::m_dctAccounts))) continue;

    const ListMapEntries accounts =
        _read_listmap_entries(reader, brk.ptr(broker(delphi::m_dctAccounts)), ACCOUNT_ENTRY_SIZE);
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const Address account_object = u64_at(accounts[a], 8);
      if (account_object < detail::MIN_READ_ADDRESS) continue;
      acc.read(account_object);
      std::string account_id = acc.text(account(delphi::m_strAccountID));
      std::string titular = acc.text(account(delphi::m_strTitular));
      auto positions = read_positions(reader, acc);
      auto orders = read_orders_today(reader, acc, account_id, titular);
      result.push_back(ProcessRoutingSnapshot{pid, broker_id, broker_name, std::move(account_id), std::move(titular),
                                              std::move(positions), std::move(orders)});
    }
  }
  reader.close();
  return result;
}

}  // namespace zorvane::vcl
