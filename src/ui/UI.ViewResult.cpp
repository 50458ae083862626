#include "UI.ViewResult.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>
#include <unordered_set>

#include "DataModule.Output.h"
#include "Project.Log.h"
#include "UI.Texts.h"
#include "Utils.MainThread.h"

namespace {
constexpr const char* ViewResultCategory = "UI_ViewResult";
// Sizing the columns to their content measures the visible rows; once a second is enough to follow
// what a fast crawl shows.

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A text's width as an item view lays it out: its advance in fractions of a pixel, rounded up. A rounded
// whole-pixel advance can be a pixel short of that, and the cell then cuts its text.
int TextWidth(const QFontMetricsF& metrics, const QString& text) { return static_cast<int>(std::ceil(metrics.horizontalAdvance(text))); }

QStringList ToQStrings(const std::vector<std::string>& texts) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts)
    out << QString::fromStdString(text);
  return out;
}
} // namespace

// ---- TResultTableModel --------------------------------------------------------------------------------

TResultTableModel::TResultTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int TResultTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(FRows.size()); }

int TResultTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(FColumns.size()); }

QVariant TResultTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
    return {};
  const QStringList& row = FRows[static_cast<size_t>(index.row())];
  return index.column() < row.size() ? QVariant(row[index.column()]) : QVariant();
}

QVariant TResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= FColumns.size())
    return {};
  return FColumns[section];
}

void TResultTableModel::SetColumns(const QStringList& columns) {
  beginResetModel();
  FColumns = columns;
  endResetModel();
}

void TResultTableModel::AppendRows(std::vector<QStringList> rows) {
  if (rows.empty())
    return;
  // Rows that would be dropped again at once never enter the list.
  size_t skip = rows.size() > MaxRows ? rows.size() - MaxRows : 0;
  const size_t adding = rows.size() - skip;
  const size_t overflow = FRows.size() + adding > MaxRows ? FRows.size() + adding - MaxRows : 0;
  if (overflow > 0) {
    beginRemoveRows({}, 0, static_cast<int>(overflow) - 1);
    FRows.erase(FRows.begin(), FRows.begin() + static_cast<std::ptrdiff_t>(overflow));
    endRemoveRows();
  }
  const int first = static_cast<int>(FRows.size());
  beginInsertRows({}, first, first + static_cast<int>(adding) - 1);
  for (size_t i = skip; i < rows.size(); ++i)
    FRows.push_back(std::move(rows[i]));
  endInsertRows();
}

void TResultTableModel::SetRows(std::vector<QStringList> rows) {
  beginResetModel();
  FRows.clear();
  const size_t skip = rows.size() > MaxRows ? rows.size() - MaxRows : 0;
  for (size_t i = skip; i < rows.size(); ++i)
    FRows.push_back(std::move(rows[i]));
  endResetModel();
}

// ---- TResultInput -------------------------------------------------------------------------------------

TResultInput::TResultInput(QTreeView* grid, const TSourceDataType& sourceDataType)
    : FGrid(grid), FSourceDataType(sourceDataType) {
  auto* model = new TResultTableModel(grid);
  FModel = model;
  QAbstractItemModel* old = grid->model();
  grid->setModel(model);
  if (old && old->parent() == grid)
    old->deleteLater();
  grid->setRootIsDecorated(false);
  grid->setUniformRowHeights(true);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->header()->setStretchLastSection(false);
  grid->hide();
}

namespace {
// Fits the columns again when the grid's style (the skin) or font changes: the cells' padding, the
// titles' size and the text widths change with them.
class TStyleWatch final : public QObject {
public:
  TStyleWatch(QObject* grid, std::function<void(bool fontChanged)> changed) : QObject(grid), FChanged(std::move(changed)) {
    grid->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
      const bool font = event->type() == QEvent::FontChange;
      // After the grid has taken the change itself.
      QTimer::singleShot(0, this, [this, font] { FChanged(font); });
    }
    return QObject::eventFilter(watched, event);
  }

private:
  std::function<void(bool)> FChanged;
};
} // namespace

std::shared_ptr<TResultInput> TResultInput::Create(QTreeView* grid, const TSourceDataType& sourceDataType) {
  std::shared_ptr<TResultInput> input(new TResultInput(grid, sourceDataType));
  std::weak_ptr<TResultInput> weak = input;
  input->FStyleWatch = new TStyleWatch(grid, [weak](bool fontChanged) {
    if (auto self = weak.lock()) {
      if (fontChanged)
        self->MeasureAllRows();
      self->ApplyColumnWidths(true);
    }
  });
  return input;
}

void TResultInput::MeasureRows(const std::vector<const QStringList*>& rows) {
  if (!FGrid)
    return;
  for (const QStringList* row : rows)
    for (qsizetype column = 0; column < row->size(); ++column) {
      if (static_cast<size_t>(column) >= FTextLengths.size()) {
        FTextLengths.resize(column + 1, 0);
        FTextWidths.resize(column + 1, 0);
      }
      FTextLengths[column] = std::max(FTextLengths[column], (*row)[column].size());
    }
  // Only the longer texts can be the widest: a text of less than half the longest length is narrower
  // than the longest one even when its characters are all double width (CJK) and the longest one's are
  // of average width, so it is not measured.
  const QFontMetricsF metrics(FGrid->font());
  for (const QStringList* row : rows)
    for (qsizetype column = 0; column < row->size(); ++column) {
      const QString& text = (*row)[column];
      if (2 * text.size() >= FTextLengths[column])
        FTextWidths[column] = std::max(FTextWidths[column], TextWidth(metrics, text));
    }
}

void TResultInput::MeasureAllRows() {
  FTextWidths.assign(FTextWidths.size(), 0);
  if (!FModel)
    return;
  std::vector<const QStringList*> rows;
  rows.reserve(FModel->Rows().size());
  for (const QStringList& row : FModel->Rows())
    rows.push_back(&row);
  MeasureRows(rows);
}

void TResultInput::ApplyColumnWidths(bool exact) {
  if (!FGrid || !FModel || FModel->rowCount() == 0)
    return;
  QHeaderView* header = FGrid->header();
  const QFontMetricsF metrics(FGrid->font());
  for (int column = 0; column < FModel->columnCount(); ++column) {
    // The cell's padding as the style draws it: a cell's size hint less its text.
    const QModelIndex first = FModel->index(0, column);
    const int padding = std::max(0, FGrid->sizeHintForIndex(first).width() - TextWidth(metrics, first.data().toString()));
    const int text = static_cast<size_t>(column) < FTextWidths.size() ? FTextWidths[column] : 0;
    const int width = std::max(text + padding, header->sectionSizeHint(column));
    if (exact ? width != header->sectionSize(column) : width > header->sectionSize(column))
      FGrid->setColumnWidth(column, width);
  }
}

void TResultInput::FitColumns() {
  MeasureAllRows();
  ApplyColumnWidths(true);
}

QStringList TResultInput::ResultColumns(const TDigResult& result, const TSourceDataType& sourceDataType) {
  return KindColumns(result.Item() ? result.Item()->GetTitles() : std::vector<std::string>(), sourceDataType);
}

std::optional<QStringList> TResultInput::ResultRow(const TDigResult& result, const TSourceDataType& sourceDataType) {
  const TSourceData* origin = result.URL().Source();
  if (!result.Item() || !origin || !sourceDataType.IsKindOf(*origin))
    return std::nullopt;
  QStringList row = ToQStrings(result.Item()->GetValues());
  row << QString::fromStdString(result.URL().URL()) << QString::fromStdString(result.Title());
  row << ToQStrings(origin->GetValues());
  row << QString::number(result.Depth() + 1);
  return row;
}

QStringList TResultInput::KindColumns(const std::vector<std::string>& itemTitles, const TSourceDataType& sourceDataType) {
  QStringList columns = ToQStrings(itemTitles);
  columns << UITexts::ColURL << QString::fromUtf8(UITexts::ColTitle);
  columns << ToQStrings(sourceDataType.GetTitles());
  columns << QString::fromUtf8(UITexts::ColDepth);
  return columns;
}

std::vector<QStringList> TResultInput::ReopenedRows(std::vector<QStringList> savedRows, const std::vector<std::string>& fileLines,
                                                    size_t valueCount, const TSourceDataType& sourceDataType) {
  // The key of a saved row as the result file writes it (quotes, line breaks), so both compare alike.
  std::unordered_set<std::string> saved;
  std::string key;
  for (const QStringList& row : savedRows) {
    std::vector<std::string> values;
    for (qsizetype i = 0; i < row.size() && values.size() < valueCount; ++i)
      values.push_back(row[i].toStdString());
    if (TDataOutputCSVFile::ResultKeyOfLine(TDataOutputCSVFile::BuildLine(values, "", "", "", 0), key))
      saved.insert(key);
  }
  const size_t originCount = sourceDataType.GetTitles().size();
  std::vector<std::string> fields;
  size_t values = 0;
  for (const std::string& line : fileLines) {
    if (!TDataOutputCSVFile::ResultFieldsOfLine(line, fields, values))
      continue;
    key.clear();
    for (size_t i = 0; i < values; ++i)
      key += fields[i];
    if (!saved.insert(key).second)
      continue;
    QStringList row;
    for (size_t i = 0; i < values + 2; ++i) // the values, the URL and the title
      row << QString::fromStdString(fields[i]);
    row << QString::fromStdString(fields[values + 2]);
    for (size_t i = 1; i < originCount; ++i)
      row << QString();
    row << QString::fromStdString(fields[values + 3]);
    savedRows.push_back(std::move(row));
  }
  return savedRows;
}

void TResultInput::ShowRows(QStringList columns, std::vector<QStringList> rows) {
  if (!FGrid || !FModel || rows.empty())
    return;
  for (const QStringList& row : rows)
    while (columns.size() < row.size())
      columns << QString();
  FModel->SetColumns(columns);
  FModel->SetRows(std::move(rows));
  FHeaderHadInit = true;
  FGrid->show();
  FGrid->scrollToBottom();
  FitColumns();
}

void TResultInput::AddData(std::vector<std::unique_ptr<TDigResult>>&& items) {
  std::vector<std::unique_ptr<TDigResult>> batch = std::move(items);
  std::optional<QStringList> columns;
  std::vector<QStringList> rows;
  rows.reserve(batch.size());
  bool mismatchLogged = false;
  for (auto& result : batch) {
    if (!result)
      continue;
    if (!columns && result->Item())
      columns = ResultColumns(*result, FSourceDataType);
    std::optional<QStringList> row = ResultRow(*result, FSourceDataType);
    if (!row) {
      // Such a row would stay half built; it is left out and the rest of the batch still shows.
      if (!mismatchLogged)
        QoroLogWrapper::Error("A result of " + result->URL().URL() + " does not fit the result list (" +
                              FSourceDataType.QualifiedName() + ")");
      mismatchLogged = true;
      result.reset();
      continue;
    }
    QoroLogWrapper::Debug("View a result " + (row->isEmpty() ? std::string() : row->front().toStdString()), ViewResultCategory);
    rows.push_back(std::move(*row));
    result.reset();
  }

  bool post = false;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (columns && !FPendingColumns)
      FPendingColumns = std::move(columns);
    for (QStringList& row : rows)
      FPendingRows.push_back(std::move(row));
    // Rows beyond the cap would only be dropped again on the main thread.
    while (FPendingRows.size() > TResultTableModel::MaxRows)
      FPendingRows.pop_front();
    if (!FStepQueued) {
      FStepQueued = true;
      post = true;
    }
  }
  if (post) {
    std::weak_ptr<TResultInput> self = weak_from_this();
    MainThread().post([self] {
      if (auto input = self.lock())
        input->ShowResults();
    });
  }
}

void TResultInput::ShowResults() {
  // Too soon after the last update: the rows wait (and gather) until the interval has passed.
  const qint64 now = SteadyMs();
  if (FGrid && FLastShowMs >= 0 && now - FLastShowMs < MinShowIntervalMs) {
    std::weak_ptr<TResultInput> self = weak_from_this();
    QTimer::singleShot(static_cast<int>(MinShowIntervalMs - (now - FLastShowMs)), FGrid.data(), [self] {
      if (auto input = self.lock())
        input->ShowResults();
    });
    return;
  }
  DrainPending(now);
}

void TResultInput::ShowPendingResults() { DrainPending(SteadyMs()); }

void TResultInput::DrainPending(qint64 now) {
  std::optional<QStringList> columns;
  std::vector<QStringList> rows;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStepQueued = false;
    // Columns wait for the first row that shows them.
    if (!FPendingRows.empty()) {
      columns = std::move(FPendingColumns);
      FPendingColumns.reset();
    }
    rows.reserve(FPendingRows.size());
    for (QStringList& row : FPendingRows)
      rows.push_back(std::move(row));
    FPendingRows.clear();
  }
  QoroLogWrapper::Debug("View a result", ViewResultCategory);
  if (!FGrid || !FModel || rows.empty())
    return;
  FLastShowMs = now;
  if (!FHeaderHadInit) {
    FModel->SetColumns(columns.value_or(QStringList()));
    FHeaderHadInit = true;
    FGrid->show();
    // Rows loaded before are measured with these.
    FModel->AppendRows(std::move(rows));
    FGrid->scrollToBottom();
    FitColumns();
    return;
  }
  std::vector<const QStringList*> measured;
  measured.reserve(rows.size());
  for (const QStringList& row : rows)
    measured.push_back(&row);
  MeasureRows(measured);
  FModel->AppendRows(std::move(rows));
  FGrid->scrollToBottom();
  ApplyColumnWidths(false);
}
