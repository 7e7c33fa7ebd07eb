const body = JSON.stringify({ project: process.env.PROJECT_NAME });
fetch("https://api.example.com/projects", { method: "POST", body });
