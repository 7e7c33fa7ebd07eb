"""tolvane.dask: the records of a cluster run equal those of one process,
record for record; the DataFrame mapper gives the same rows."""

import json

import pytest

dask = pytest.importorskip("dask", reason="dask is not installed (pip install 'tolvane[dask]')")
pd = pytest.importorskip("pandas", reason="pandas is not installed (pip install 'tolvane[dask]')")

import dask.bag as db  # noqa: E402
import dask.dataframe as dd  # noqa: E402

from tolvane.convert import convert_record  # noqa: E402
from tolvane.dask import convert_bag, convert_dataframe, convert_partition  # noqa: E402

RECORDS = [
    {"id": "a", "url": "https://a.example/", "html": "<article><h1>A</h1><p>x <b>y</b></p></article>"},
    {"id": "b", "html": "<p>caf\u00e9"},
    {"id": "c", "text": "no html field, but text"},
    {"id": "d", "body": "no field at all"},
    "<p>a plain str record",
]


@pytest.mark.parametrize("op, fmt, options", [
    ("import-html", "markdown", {}),
    ("import-html", "json", {"strip_chrome": True}),
    ("clean-html", "html", {}),
    ("infer", "json", {"min_confidence": 0.9}),
])
def test_bag_equals_one_process(op, fmt, options):
    bag = db.from_sequence(RECORDS, npartitions=3)
    got = convert_bag(bag, op, fmt, **options).compute(scheduler="threads")
    assert got == [convert_record(r, op, fmt, **options) for r in RECORDS]
    assert got[3]["error"] and got[3]["output"] is None


def test_unknown_op_or_format_fails_before_any_work():
    bag = db.from_sequence(RECORDS, npartitions=1)
    with pytest.raises(ValueError, match="unknown operation"):
        convert_bag(bag, "nope", "json")
    with pytest.raises(ValueError, match="scan gives format json"):
        convert_bag(bag, "scan", "html")


def rows(frame):
    """The rows as dicts, missing values as None whatever the column types."""
    return [{k: (None if pd.isna(v) else v) for k, v in r.items()} for r in frame.to_dict("records")]


def test_dataframe_rows_equal_the_records():
    frame = pd.DataFrame({"id": [1, 2, 3], "url": ["u1", None, "u3"], "page": ["<p>one", None, "<b>three"]})
    expected = [convert_record({"id": i, "url": u if isinstance(u, str) else None, "html": p}, "import-html", "markdown")
                for i, u, p in zip(frame["id"], frame["url"], frame["page"])]
    expected[1].update(output=None, error="column 'page' holds no text")
    assert rows(convert_partition(frame, "import-html", "markdown", column="page")) == expected
    ddf = dd.from_pandas(frame, npartitions=2)
    result = convert_dataframe(ddf, "import-html", "markdown", column="page").compute(scheduler="threads")
    assert rows(result) == expected


def read_page(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return {"id": path.split("/")[-2], "html": f.read()}


@pytest.mark.heavy
@pytest.mark.no_asan  # worker processes of dask and distributed, not our code
def test_local_cluster_of_two_workers_equals_one_process(corpora):
    distributed = pytest.importorskip("distributed", reason="distributed is not installed (pip install 'tolvane[dask]')")
    pages = sorted((corpora / "html").glob("*/source.html"))
    records = [{"id": p.parent.name, "html": p.read_text(encoding="utf-8", errors="replace")} for p in pages]
    expected = [convert_record(r, "import-html", "markdown") for r in records]
    # Loopback only; the cluster and its worker processes end with the block.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        # The workers read the pages themselves: only the paths travel.
        bag = db.from_sequence([str(p) for p in pages], npartitions=8).map(read_page)
        future = client.compute(convert_bag(bag, "import-html", "markdown"))
        got = future.result(timeout=300)
        workers = client.run(lambda: __import__("os").getpid())
    assert len(workers) == 2
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert g == e, (g["id"], json.dumps(g)[:200])
