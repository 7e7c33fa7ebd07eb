import os, json, urllib.request

text = open("CHANGELOG.md").read().split("\n## ")[1][:2500]
url = os.environ["SLACK_WEBHOOK_URL"]
if not url.startswith("https://hooks.slack.com/"):
    raise SystemExit("SLACK_WEBHOOK_URL must be a hooks.slack.com URL")
req = urllib.request.Request(url, data=json.dumps({"text": "## " + text}).encode(),
                             headers={"Content-Type": "application/json"})
print(urllib.request.urlopen(req).status)
