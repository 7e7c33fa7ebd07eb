"""Batch conversion on a Dask cluster: the records of `vyr batch`, computed
by the workers of a `distributed` cluster (or Dask's local schedulers).
Needs the optional dependency: pip install 'tolvane[dask]'.

    import dask.bag as db
    from tolvane.dask import convert_bag

    bag = db.from_sequence([{"id": "a", "html": "<p>hi"}, ...], npartitions=8)
    out = convert_bag(bag, "import-html", "markdown")      # a bag of records
    out.to_dataframe().to_parquet("out/")                    # or .compute()

    # a DataFrame with "id", "url" (optional) and a text column:
    from tolvane.dask import convert_dataframe
    result = convert_dataframe(ddf, "import-html", "markdown", column="html")

Each output record is {"id", "url", "format", "output", "error"}, exactly
as `vyr batch` writes it (both use tolvane.convert.convert_record); a bad
record carries its error and the rest go on. Every worker imports tolvane
itself: the cluster's environment needs the package installed. Within a
worker, threads scale, since the module's functions release the
interpreter lock.
"""

import dask.bag  # noqa: F401  (fails early with a clear ImportError when dask is absent)
import pandas as pd

from tolvane.convert import FORMATS, OPS, check, convert_record  # noqa: F401

COLUMNS = ["id", "url", "format", "output", "error"]


def convert_bag(bag, op, format="json", field=None, **options):
    """A bag of output records, one per input record of `bag` (dicts with
    "id", maybe "url", and the text in `field`, default "html" or "text";
    or plain str). `options` go to the operation: strip_chrome
    (import-html), min_confidence (infer)."""
    check(op, format)
    return bag.map(convert_record, op, format, field, **options)


def convert_partition(frame, op, format="json", column="html", **options):
    """One pandas partition: a DataFrame with the columns id, url, format,
    output, error, one row per row of `frame` (whose text is in `column`;
    its "id" and "url" columns are used when present). Usable directly
    with pandas, with Dask's map_partitions, or inside a Spark pandas UDF."""
    check(op, format)
    ids = frame["id"] if "id" in frame.columns else pd.Series(frame.index, index=frame.index)
    urls = frame["url"] if "url" in frame.columns else pd.Series([None] * len(frame), index=frame.index)
    rows = []
    for rid, url, text in zip(ids, urls, frame[column]):
        url = None if _missing(url) else url
        record = {"id": rid, "url": url, "text": text if isinstance(text, str) else None}
        if not isinstance(text, str):
            record["error"] = f"column {column!r} holds no text"
        rows.append(convert_record(record, op, format, "text", **options))
    return pd.DataFrame(rows, columns=COLUMNS, index=frame.index)


def _missing(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):  # a list or another value with no single answer
        return False


def _meta(frame, column):
    # Text columns take the string type of the input's text, as Dask gives
    # it (a pyarrow string when it reads Parquet): with plain objects, a
    # writer of the result (to_parquet) cannot tell their type.
    text = frame[column].dtype if column in frame.columns and isinstance(frame[column].dtype, pd.StringDtype) \
        else object
    meta = pd.DataFrame({c: pd.Series([], dtype=text) for c in COLUMNS})
    if "id" in frame.columns:
        meta["id"] = meta["id"].astype(frame["id"].dtype)
    return meta


def convert_dataframe(ddf, op, format="json", column="html", **options):
    """A Dask DataFrame of output rows (see convert_partition), computed
    partition by partition on the workers."""
    check(op, format)
    return ddf.map_partitions(convert_partition, op, format, column, meta=_meta(ddf._meta, column), **options)
