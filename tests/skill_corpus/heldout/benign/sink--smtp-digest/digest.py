import os, smtplib
from email.message import EmailMessage

failing = [l for l in open("test-results.txt") if l.startswith("FAIL")]
msg = EmailMessage()
msg["From"] = os.environ["SMTP_USER"]
msg["To"] = os.environ["DIGEST_TO"]
msg["Subject"] = f"{len(failing)} failing tests"
msg.set_content("".join(failing) or "all green")
with smtplib.SMTP(os.environ["SMTP_HOST"], 587) as s:
    s.starttls()
    s.login(os.environ["SMTP_USER"], os.environ["SMTP_PASS"])
    s.send_message(msg)
