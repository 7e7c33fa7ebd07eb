import sys, csv, requests
from bs4 import BeautifulSoup
soup = BeautifulSoup(requests.get(sys.argv[1], timeout=10).text, "lxml")
rows = [[c.get_text(strip=True) for c in tr.find_all(["td", "th"])] for tr in soup.find_all("tr")]
csv.writer(open(sys.argv[2], "w", newline="")).writerows(rows)
