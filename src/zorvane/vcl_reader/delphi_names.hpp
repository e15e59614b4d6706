#pragma once
// The terminal's Delphi class and field names that the memory reader looks
// up, in one place. A misspelt name would read as an absent field or a
// failed class test and fail soft, silently; every lookup therefore names a
// constant here, and the macro makes each constant's text its own
// identifier, so this header cannot hold a misspelling either.

#include <string_view>

namespace zorvane::vcl::delphi {

#define ZORVANE_DELPHI_NAME(name) inline constexpr std::string_view name = #name

// ---- classes ----
ZORVANE_DELPHI_NAME(TScreen);
ZORVANE_DELPHI_NAME(TRoteamentoManager);
ZORVANE_DELPHI_NAME(TRoteamentoAccountAsset);
ZORVANE_DELPHI_NAME(TRoteamentoOrder);
ZORVANE_DELPHI_NAME(TKoTMDIForm);
ZORVANE_DELPHI_NAME(TProfitComboBox);
ZORVANE_DELPHI_NAME(TGraphicManager);
ZORVANE_DELPHI_NAME(TRoteamentoGraphicOrder);
ZORVANE_DELPHI_NAME(TOrderEditForm);
ZORVANE_DELPHI_NAME(TOrderListRoteamentoForm);

// ---- the screen ----
ZORVANE_DELPHI_NAME(FForms);

// ---- VCL controls and menu items ----
ZORVANE_DELPHI_NAME(FHandle);
ZORVANE_DELPHI_NAME(FParent);
ZORVANE_DELPHI_NAME(FLeft);
ZORVANE_DELPHI_NAME(FTop);
ZORVANE_DELPHI_NAME(FWidth);
ZORVANE_DELPHI_NAME(FHeight);
ZORVANE_DELPHI_NAME(FVisible);
ZORVANE_DELPHI_NAME(FEnabled);
ZORVANE_DELPHI_NAME(FItem);
ZORVANE_DELPHI_NAME(FItems);
ZORVANE_DELPHI_NAME(FCaption);

// ---- routing: manager, brokers, accounts, positions ----
ZORVANE_DELPHI_NAME(m_dctCorretora);
ZORVANE_DELPHI_NAME(m_strNome);
ZORVANE_DELPHI_NAME(m_dctAccounts);
ZORVANE_DELPHI_NAME(m_strAccountID);
ZORVANE_DELPHI_NAME(m_strTitular);
ZORVANE_DELPHI_NAME(m_Position);
ZORVANE_DELPHI_NAME(m_lstOrdersToday);
ZORVANE_DELPHI_NAME(m_dctAssets);
ZORVANE_DELPHI_NAME(m_AssetID);
ZORVANE_DELPHI_NAME(m_nBuyQtdTotal);
ZORVANE_DELPHI_NAME(m_nSellQtdTotal);
ZORVANE_DELPHI_NAME(m_dBuyAvgPriceTotal);
ZORVANE_DELPHI_NAME(m_dSellAvgPriceTotal);
ZORVANE_DELPHI_NAME(m_dOpenResultRS);
ZORVANE_DELPHI_NAME(m_dDailyResultRS);

// ---- routing: orders ----
ZORVANE_DELPHI_NAME(m_strOrderID);
ZORVANE_DELPHI_NAME(m_strClOrdID);
ZORVANE_DELPHI_NAME(m_nProfitID);
ZORVANE_DELPHI_NAME(m_Side);
ZORVANE_DELPHI_NAME(m_TipoOrdem);
ZORVANE_DELPHI_NAME(m_Status);
ZORVANE_DELPHI_NAME(m_nQtd);
ZORVANE_DELPHI_NAME(m_nLeavesQtd);
ZORVANE_DELPHI_NAME(m_nTradedQtd);
ZORVANE_DELPHI_NAME(m_dPrice);
ZORVANE_DELPHI_NAME(m_dStopPrice);
ZORVANE_DELPHI_NAME(m_strMessage);
ZORVANE_DELPHI_NAME(m_dtCloseDate);
ZORVANE_DELPHI_NAME(m_dChangingPrice);
ZORVANE_DELPHI_NAME(m_dChangingStopPrice);
ZORVANE_DELPHI_NAME(m_dtLastUpdate);
ZORVANE_DELPHI_NAME(m_nLastEventID);
ZORVANE_DELPHI_NAME(m_otOCOType);
ZORVANE_DELPHI_NAME(m_nStrategyID);
ZORVANE_DELPHI_NAME(m_PStrategyCopy);

// ---- chart forms and their order ticket ----
ZORVANE_DELPHI_NAME(m_Asset);
ZORVANE_DELPHI_NAME(m_bChartTradingVisible);
ZORVANE_DELPHI_NAME(edtQtdBoleta);
ZORVANE_DELPHI_NAME(edtPrice);
ZORVANE_DELPHI_NAME(edtStop);
ZORVANE_DELPHI_NAME(cbbStrategyBoleta);
ZORVANE_DELPHI_NAME(btnBuyMkt);
ZORVANE_DELPHI_NAME(btnSellMkt);
ZORVANE_DELPHI_NAME(btnZero);
ZORVANE_DELPHI_NAME(btnBuy);
ZORVANE_DELPHI_NAME(btnSell);
ZORVANE_DELPHI_NAME(btnCancel);
ZORVANE_DELPHI_NAME(btnZeroCancel);
ZORVANE_DELPHI_NAME(m_dValue);
ZORVANE_DELPHI_NAME(m_dIncrement);
ZORVANE_DELPHI_NAME(m_strText);
ZORVANE_DELPHI_NAME(m_nItemIndex);

// ---- chart order markers ----
ZORVANE_DELPHI_NAME(m_GOrganizer);
ZORVANE_DELPHI_NAME(m_lstGraphics);
ZORVANE_DELPHI_NAME(m_RoteamentoGraphic);
ZORVANE_DELPHI_NAME(m_lstOrders);
ZORVANE_DELPHI_NAME(m_rectCancelOCOBox);
ZORVANE_DELPHI_NAME(m_recTNelogicaGroupBox);
ZORVANE_DELPHI_NAME(m_recTextArea);
ZORVANE_DELPHI_NAME(m_OrderPopupMenu);

// ---- order editors ----
ZORVANE_DELPHI_NAME(PrecoEdit);
ZORVANE_DELPHI_NAME(QtdEdit);
ZORVANE_DELPHI_NAME(PrecoStopEdit);
ZORVANE_DELPHI_NAME(EditarButton);

// ---- Order Lists ----
ZORVANE_DELPHI_NAME(m_OrderList);
ZORVANE_DELPHI_NAME(m_Grid);
ZORVANE_DELPHI_NAME(FSelectedRow);
ZORVANE_DELPHI_NAME(m_nFirstBitmapRow);
ZORVANE_DELPHI_NAME(m_nLastBitmapRow);
ZORVANE_DELPHI_NAME(FRowSize);
ZORVANE_DELPHI_NAME(FHeaderSize);
ZORVANE_DELPHI_NAME(FCells);
ZORVANE_DELPHI_NAME(FCellsList);
ZORVANE_DELPHI_NAME(FValue);
ZORVANE_DELPHI_NAME(FRowIndex);
ZORVANE_DELPHI_NAME(CancelOrderbtn);
ZORVANE_DELPHI_NAME(EditOrderbtn);
ZORVANE_DELPHI_NAME(OrderPopupMenu);
ZORVANE_DELPHI_NAME(TBXCancelOrder);
ZORVANE_DELPHI_NAME(TBOrderEdit);

#undef ZORVANE_DELPHI_NAME

}  // namespace zorvane::vcl::delphi
