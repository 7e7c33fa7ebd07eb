import csv, html
rows = list(csv.DictReader(open("metrics.csv")))
print("<table>")
for r in rows:
    print("<tr>" + "".join(f"<td>{html.escape(v)}</td>" for v in r.values()) + "</tr>")
print("</table>")
